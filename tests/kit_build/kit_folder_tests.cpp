// Where the kit's programs find their libraries: the search path recorded in each
// program names the kit's own solaris-lib/lib ($ORIGIN), never the working directory.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "browser.h"
#include "kit_test.h"
#include "proc_maps.h"

namespace test_support {
using namespace kit;
namespace {

namespace fs = std::filesystem;

const char* const kPrograms[] = {"cube_demo", "wav_playback_test", "dexterity_test"};

std::string readelf(const std::string& flags, const std::string& program)
{
    const auto r = run({"readelf", flags, "-W", kit_dir() + "/" + program});
    EXPECT_EQ(r.status.code, 0) << r.err;
    return r.out;
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

class BuiltProgram : public ::testing::TestWithParam<const char*> {};

// The search path names the kit's own folder only: no RUNPATH (which would not apply to
// the libraries SDL loads itself) and nothing relative to the working directory.
TEST_P(BuiltProgram, RecordsTheKitsOwnFolderAsItsOnlySearchPath)
{
    const std::string dynamic = readelf("-d", GetParam());
    EXPECT_TRUE(has(dynamic, "Library rpath: [$ORIGIN/solaris-lib/lib]")) << dynamic;
    EXPECT_FALSE(has(dynamic, "RUNPATH")) << dynamic;
    EXPECT_FALSE(has(dynamic, "./solaris-lib")) << dynamic;
}

// Debian's hardening: a position-independent executable, relocations read-only and bound
// at start-up, a stack protector, and fortified libc calls.
TEST_P(BuiltProgram, IsHardened)
{
    EXPECT_TRUE(has(readelf("-h", GetParam()), "DYN (Position-Independent Executable file)"));
    const std::string dynamic = readelf("-d", GetParam());
    EXPECT_TRUE(has(dynamic, "Flags: NOW PIE")) << dynamic;
    EXPECT_TRUE(has(readelf("-l", GetParam()), "GNU_RELRO"));
    const std::string symbols = readelf("--dyn-syms", GetParam());
    EXPECT_TRUE(has(symbols, "__stack_chk_fail")) << "no stack protector";
#ifndef KIT_SANITIZED
    EXPECT_TRUE(has(symbols, "__fprintf_chk")) << "libc calls are not fortified";
#endif
}

INSTANTIATE_TEST_SUITE_P(Kit, BuiltProgram, ::testing::ValuesIn(kPrograms));

class KitFolder : public KitTest {
protected:
    // Every library the kit folder carries that the program has loaded was loaded from
    // the folder; returns how many of them it had loaded.
    int expect_libraries_from(const std::string& kit, pid_t pid)
    {
        int loaded = 0;
        for (const auto& entry : fs::directory_iterator(kit + "/solaris-lib/lib")) {
            const std::string name = entry.path().filename();
            const std::string mapped = mapped_library(pid, name);
            if (mapped.empty()) continue;
            ++loaded;
            EXPECT_EQ(fs::canonical(mapped), fs::canonical(entry.path())) << name << " came from elsewhere";
        }
        return loaded;
    }
};

// The SDL library a program runs on is the kit folder's own when the kit carries one,
// else the system's; a library in the working directory's solaris-lib/lib is never loaded.
TEST_F(KitFolder, ALibraryPlantedInTheWorkingDirectoryIsNotLoaded)
{
    TempDir cwd("kit-planted");
    fs::create_directories(cwd / "solaris-lib/lib");
    fs::copy_file(PLANTED_LIBRARY, cwd / "solaris-lib/lib/libSDL-1.2.so.0");
    fs::copy_file(PLANTED_LIBRARY, cwd / "solaris-lib/lib/libGL.so.1");

    LaunchOptions o;
    o.cwd = cwd.path();
    KitProgram& p = launch("cube_demo", o);
    ASSERT_TRUE(x_->windows.wait_for_window(p.child().pid(), 640, 480, std::chrono::seconds(20))) << p.child().stderr_text();
    const std::string sdl = mapped_library(p.child().pid(), "libSDL-1.2.so");
    EXPECT_EQ(sdl.find(cwd.path()), std::string::npos) << "loaded " << sdl;
    if (fs::exists(kit_dir() + "/solaris-lib/lib/libSDL-1.2.so.0")) {
        EXPECT_GE(expect_libraries_from(kit_dir(), p.child().pid()), 1);
    } else {
        EXPECT_EQ(sdl.rfind("/usr/lib/", 0), 0u) << "loaded " << sdl;
    }
    EXPECT_EQ(p.child().stderr_text().find("PLANTED"), std::string::npos);
}

// The control: the same library in the kit folder's own solaris-lib/lib is loaded,
// so the test above would see a planted library if the search path reached it.
TEST_F(KitFolder, ALibraryInTheKitsOwnFolderIsLoaded)
{
    TempDir kit("kit-copy");
    for (const char* program : kPrograms) fs::copy_file(kit_dir() + "/" + program, kit / program);
    fs::create_directories(kit / "solaris-lib/lib");
    fs::copy_file(PLANTED_LIBRARY, kit / "solaris-lib/lib/libSDL-1.2.so.0");

    for (const char* program : kPrograms) {
        ChildOptions o;
        o.argv = {kit / program};
        o.cwd = "/";
        o.set_env["SDL_VIDEODRIVER"] = "nosuchdriver";
        o.hard_timeout = std::chrono::seconds(20);
        Child c(o);
        const auto status = expect_exit(c, std::chrono::seconds(15));
        EXPECT_NE(status.code, 0) << program;
        const std::string err = c.stderr_text();
        EXPECT_TRUE(err.find("PLANTED LIBRARY LOADED") != std::string::npos ||
                    err.find("symbol") != std::string::npos)
            << program << " did not load the kit folder's library: " << err;
    }
}

// The installed kit folder carries the implementation under test, runs its programs on
// the libraries it carries, and still does once the folder has been moved.
TEST_F(KitFolder, InstalledFolderRunsOnItsOwnLibrariesWhereverItIsMoved)
{
    TempDir root("kit-install");
    const auto installed = install_kit(root / "first", KitSdl::under_test);
    ASSERT_EQ(installed.status.code, 0) << installed.out << installed.err;
    for (const char* item : {"cube_demo", "wav_playback_test", "dexterity_test", "music_game.wav"})
        EXPECT_TRUE(fs::exists(root / "first/" + item)) << item;
    EXPECT_TRUE(fs::exists(root / "first/solaris-lib/lib/libSDL-1.2.so.0"));

    fs::rename(root / "first", root / "moved");
    LaunchOptions o;
    o.kit = root / "moved";
    KitProgram& p = launch("dexterity_test", o);
    ASSERT_TRUE(x_->windows.wait_for_window(p.child().pid(), 640, 480, std::chrono::seconds(20))) << p.child().stderr_text();
    EXPECT_GE(expect_libraries_from(root / "moved", p.child().pid()), 1);
    EXPECT_NE(mapped_library(p.child().pid(), "libSDL-1.2.so").find(root / "moved/solaris-lib/lib/"),
              std::string::npos);
}

// A kit folder installed with its check and then copied elsewhere checks the machine it
// lands on: its kit-check runs without arguments from any directory, checks the folder it
// sits in, preloads the probe the folder carries and passes. Both folders lie under paths
// a person may choose, with spaces, letters beyond ASCII and a colon, which the loader
// would take for separators in a list of preloaded libraries.
TEST(InstalledCheck, ACopiedKitFolderChecksItselfAndPasses)
{
    TempDir root("kit-install-check");
    const std::string installed = root / "Mes outils/Prüfung kit";
    const std::string copied_to = root / "Kopie: zweite Prüfung";
    const auto install = install_kit(installed, KitSdl::under_test);
    ASSERT_EQ(install.status.code, 0) << install.out << install.err;
    for (const char* item : {"kit-check", "check/libkit_probe.so", "check/report.schema.json", "check/install-deps"})
        EXPECT_TRUE(fs::exists(installed + "/" + item)) << item;
    for (const std::string& folder : {installed, copied_to}) {
        if (folder == copied_to) {
            fs::copy(installed, copied_to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            fs::remove_all(root / "Mes outils");
        }
        SCOPED_TRACE(folder);
        const std::string report_dir = folder + " report";
        ChildOptions o;
        o.argv = {folder + "/kit-check"};
        o.cwd = "/";
        o.unset_env = {"LD_PRELOAD"};
        o.hard_timeout = std::chrono::seconds(150);
        const auto checked = run_kit_check({"--report", report_dir}, o);
        // The folder checks itself and passes, but for a dropout of the tune on a busy
        // machine, which the sound's own tests judge.
        const KitCheckOutput s = kit_check_output(checked.out);
        EXPECT_FALSE(s.passed.empty()) << checked.out << checked.err;
        EXPECT_TRUE(failed_but_for_load(s).empty()) << checked.out << checked.err;
        EXPECT_EQ(checked.status.code, s.failed.empty() ? 0 : 1) << checked.status.describe() << "\n" << checked.out << checked.err;

        const auto report = nlohmann::json::parse(read_file(report_dir + "/report.json"));
        const std::string canonical = fs::canonical(folder).string();
        EXPECT_EQ(report["verdict"], s.failed.empty() ? "passed" : "failed");
        EXPECT_EQ(report["kit"]["folder"], canonical);
        EXPECT_EQ(report["kit"]["probe_library"], canonical + "/check/libkit_probe.so");
        for (const auto& program : report["programs"])
            EXPECT_EQ(program["stderr"].get<std::string>().find("cannot be preloaded"), std::string::npos)
                << program["name"] << ": " << program["stderr"];
        if (sdl_implementation() != "system") {
            EXPECT_EQ(report["kit"]["sdl_implementation"], sdl_implementation());
        }
    }
}

}  // namespace
}  // namespace test_support
