// The kit built from the source tree as a packager or an IDE would, into a scratch
// folder: CMake's default generator (Unix Makefiles), a build type and flags of their
// own, another compiler, and warnings left as warnings (no KIT_WERROR). Each build
// must succeed and produce the kit folder with its programs, kit-check, kit-fleet and
// the man pages, with the compiler and flags the row names; the kit installs with
// `cmake --install`, and what was built runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "child.h"

namespace test_support {
using namespace kit;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kConfigureTimeout = 180s;
constexpr auto kBuildTimeout = 900s;
constexpr auto kInstallTimeout = 120s;
constexpr unsigned kMaxJobs = 4;  // the suite runs beside this build

struct BuildCase {
    const char* name;
    const char* generator;
    const char* build_type;  // empty: the project's default
    const char* cc;
    const char* cxx;
    bool debian_flags;  // CFLAGS, CXXFLAGS, LDFLAGS and CPPFLAGS from dpkg-buildflags
    std::vector<std::string> in_compile;  // what each compile command must hold
};

// name                     generator         build type  C        C++        Debian's flags  in every compile command
const BuildCase kCases[] = {
    {"MakeReleaseDebianFlags", "Unix Makefiles", "Release", "gcc",   "g++",     true,  {"-O3", "-DNDEBUG", "-ffile-prefix-map=", "-Werror=format-security", "-Wdate-time"}},
    {"MakeClang",              "Unix Makefiles", "",        "clang", "clang++", false, {"-O2", "-g", "-DNDEBUG"}},
};

void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

std::string flag_of(const std::string& name)
{
    ChildOptions o;
    o.argv = {"dpkg-buildflags", "--get", name};
    o.c_locale = true;
    o.hard_timeout = 30s;
    const RunResult r = run(o);
    EXPECT_EQ(r.status.code, 0) << "dpkg-buildflags --get " << name << ": " << r.status.describe() << "\n" << r.err;
    std::string value = r.out;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

class ScratchBuild : public ::testing::TestWithParam<BuildCase> {
protected:
    // A step of the build in the scratch folder, in the row's environment; on failure,
    // the end of what it printed. It runs under nice: the suite's end-to-end tests time
    // the programs they run beside it, and the build takes the CPU time they leave.
    void step(const std::vector<std::string>& argv, std::chrono::seconds timeout)
    {
        std::string call;
        for (const auto& a : argv) call += (call.empty() ? "" : " ") + a;
        ChildOptions o;
        o.argv = {"nice", "-n", "10"};
        o.argv.insert(o.argv.end(), argv.begin(), argv.end());
        o.cwd = dir_.path();
        o.set_env = env_;
        o.unset_env = unset_;
        o.c_locale = true;
        o.hard_timeout = timeout;
        const RunResult r = run(o);
        ASSERT_EQ(r.status.code, 0) << call << ": " << r.status.describe() << "\n" << tail_of(r.out + r.err);
    }

    TempDir dir_{"kit-scratch-build"};
    std::map<std::string, std::string> env_;
    // Nothing of the caller's build settings: the row says them all.
    std::vector<std::string> unset_{"MAKEFLAGS", "DESTDIR", "CMAKE_GENERATOR", "CMAKE_BUILD_TYPE"};
};

TEST_P(ScratchBuild, BuildsTheKitItsCheckAndManPagesWithoutWarningsAsErrors)
{
    const BuildCase& c = GetParam();
    SCOPED_TRACE(std::string("configured with ") + c.generator + ", build type " + (*c.build_type ? c.build_type : "(default)") +
                 ", " + c.cxx + (c.debian_flags ? ", dpkg-buildflags" : ""));
    env_ = {{"CC", c.cc}, {"CXX", c.cxx}};
    if (c.debian_flags) {
        // As debhelper hands them to CMake, which reads no CPPFLAGS: those go to the compilers' flags.
        const std::string cppflags = flag_of("CPPFLAGS");
        env_["CPPFLAGS"] = cppflags;
        env_["CFLAGS"] = flag_of("CFLAGS") + " " + cppflags;
        env_["CXXFLAGS"] = flag_of("CXXFLAGS") + " " + cppflags;
        env_["LDFLAGS"] = flag_of("LDFLAGS");
    } else {
        unset_.insert(unset_.end(), {"CFLAGS", "CXXFLAGS", "LDFLAGS", "CPPFLAGS"});
    }
    const std::string build = dir_ / "b";
    std::vector<std::string> configure = {"cmake", "-S", KIT_SOURCE_DIR, "-B", build, "-G", c.generator, "-DKIT_BUILD_TESTS=OFF"};
    if (*c.build_type) configure.push_back(std::string("-DCMAKE_BUILD_TYPE=") + c.build_type);
    ASSERT_NO_FATAL_FAILURE(step(configure, kConfigureTimeout));
    const unsigned jobs = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxJobs);
    ASSERT_NO_FATAL_FAILURE(step({"cmake", "--build", build, "-j", std::to_string(jobs)}, kBuildTimeout));

    for (const char* file : {"kit/cube_demo", "kit/wav_playback_test", "kit/dexterity_test", "kit_check/kit-check",
                             "kit_fleet/kit-fleet"}) {
        const fs::path path = fs::path(build) / file;
        EXPECT_TRUE(fs::is_regular_file(path) && (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none)
            << path << " is not a program";
    }
    for (const char* file : {"kit/music_game.wav", "man/kit-check.1", "man/kit-check.1.gz", "man/kit-fleet.1", "man/kit-fleet.1.gz"})
        EXPECT_TRUE(fs::is_regular_file(fs::path(build) / file)) << file << " was not built";
    EXPECT_TRUE(fs::is_directory(fs::path(build) / "kit/solaris-lib/lib"));

    // The compiler, build type and flags were the row's, and warnings stayed warnings.
    ASSERT_TRUE(fs::is_regular_file(build + "/compile_commands.json"));
    const auto compiles = nlohmann::json::parse(read_file(build + "/compile_commands.json"));
    ASSERT_FALSE(compiles.empty());
    for (const auto& entry : compiles) {
        std::istringstream words(entry.at("command").get<std::string>());
        std::string word;
        words >> word;
        const bool c_source = fs::path(entry.at("file").get<std::string>()).extension() == ".c";
        EXPECT_EQ(fs::path(word).filename(), c_source ? c.cc : c.cxx) << entry.at("file");
        for (std::string w; words >> w;) EXPECT_FALSE(w == "-Werror" || w == "-pedantic-errors") << entry.at("file") << ": " << w;
        const std::string command = entry.at("command");
        for (const auto& flag : c.in_compile)
            EXPECT_NE(command.find(" " + flag), std::string::npos) << entry.at("file") << ": no " << flag << " in " << command;
    }

    // What a packager does next: install it, and run what was built.
    const std::string installed = dir_ / "installed";
    ASSERT_NO_FATAL_FAILURE(step({"cmake", "--install", build, "--prefix", installed}, kInstallTimeout));
    for (const char* file : {"kit-check", "cube_demo", "wav_playback_test", "dexterity_test", "music_game.wav"})
        EXPECT_TRUE(fs::is_regular_file(fs::path(installed) / file)) << file << " was not installed";
    for (const std::string& program : {installed + "/kit-check", build + "/kit_fleet/kit-fleet"}) {
        const RunResult r = run({program, "--help"}, 30s);
        EXPECT_EQ(r.status.code, 0) << program << " --help: " << r.status.describe() << "\n" << r.err;
        EXPECT_NE(r.out.find("usage: "), std::string::npos) << program << " --help:\n" << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Configurations, ScratchBuild, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BuildCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace test_support
