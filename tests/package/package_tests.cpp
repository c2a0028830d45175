// The kit's Debian package as scripts/make-package makes it from this build (the CTest
// fixture package_build makes it before these tests run). lintian
// finds no error or warning in it, nor a binary built without Debian's hardening, and
// every override it carries is used; its Depends
// hold the package of every program kit-check runs and of every library the binaries
// load, with sdl12-compat first for SDL 1.2; it lays out the kit folder under
// /usr/lib/media-test-kit/ with the commands, man pages and menu entry around it; apt
// would install it here replacing nothing (not the machine's SDL 1.2); its
// contents unpacked into a temporary folder check this machine 17 of 17 through the
// /usr/bin/kit-check link; and its menu entry is valid and starts the guided check.
// On hosts of the test's own (test_host.h: a PipeWire desktop, a PulseAudio desktop and a
// bare host), apt installs it removing nothing, keeping the sound server the host has.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

#include "browser.h"
#include "child.h"
#include "kit_package.h"
#include "pulse.h"
#include "test_host.h"
#include "test_launch.h"
#include "xserver.h"

namespace test_support {
using namespace kit;
namespace {

namespace fs = std::filesystem;

constexpr size_t kChecks = 17;  // on a working kit: 6 of the cube, 4 of the audio, 7 of the dexterity test
const std::string kKitFolder = "usr/lib/media-test-kit";

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The environment's media settings are the test's to set, never the caller's.
ChildOptions clean(std::vector<std::string> argv)
{
    ChildOptions o;
    o.argv = std::move(argv);
    o.cwd = "/";
    o.unset_env = {"DISPLAY", "PULSE_SERVER", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "SDL_AUDIO_DRIVER", "LD_PRELOAD"};
    return o;
}

class Package : public ::testing::Test {
protected:
    void SetUp() override
    {
        deb_ = kit_package_file();
        ASSERT_FALSE(deb_.empty()) << "no one package in " << kit_package_folder() << " (the package_build test makes it)";
    }

    // The package's contents unpacked into a temporary folder, as dpkg would lay them out.
    std::string unpack()
    {
        const std::string tree = dir_ / "tree";
        const RunResult r = run({"dpkg-deb", "-x", deb_, tree});
        EXPECT_EQ(r.status.code, 0) << r.err;
        return tree;
    }

    std::string field(const std::string& name)
    {
        const RunResult r = run({"dpkg-deb", "-f", deb_, name});
        EXPECT_EQ(r.status.code, 0) << r.err;
        return std::regex_replace(r.out, std::regex(R"(\s+$)"), "");
    }

    std::string deb_;
    TempDir dir_{"kit-package"};
};

TEST_F(Package, IsLintianCleanWithEveryOverrideUsed)
{
    ChildOptions o;
    o.argv = {"lintian", "--pedantic", "--display-info", "--display-experimental", "--show-overrides", deb_};
    o.hard_timeout = std::chrono::seconds(240);
    const RunResult r = run(o);
    std::cout << r.out;
    EXPECT_EQ(r.status.code, 0) << r.status.describe() << "\n" << r.out << r.err;
    size_t overridden = 0;
    for (const auto& line : lines_of(r.out)) {
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
        EXPECT_NE(line.rfind("W: ", 0), 0u) << line;
        EXPECT_EQ(line.find("unused-override"), std::string::npos) << line;
        EXPECT_EQ(line.find("mismatched-override"), std::string::npos) << line;
        // Every binary built with Debian's hardening, not only the three programs.
        EXPECT_EQ(line.find(": hardening-"), std::string::npos) << line;
        overridden += line.rfind("O: ", 0) == 0;
    }
    EXPECT_GT(overridden, 0u) << "the package's overrides were not read:\n" << r.out;
}

// Where this machine's dpkg says a file comes from, trying the path with and without
// /usr (the system's library folders are under both on a merged /usr).
std::string owner_of(const std::string& path)
{
    for (std::string p : {path, path.rfind("/usr/", 0) == 0 ? path.substr(4) : "/usr" + path}) {
        const RunResult r = run({"dpkg-query", "-S", p});
        if (r.status.code == 0) return r.out.substr(0, r.out.find_first_of(":,"));
    }
    return "";
}

// The packages a Depends field names, every alternative of every group, without versions.
std::set<std::string> packages_in(const std::string& depends)
{
    std::set<std::string> names;
    const std::regex name(R"((?:^|[,|])\s*([a-z0-9][a-z0-9+.-]+))");
    for (auto it = std::sregex_iterator(depends.begin(), depends.end(), name); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

TEST_F(Package, DependsOnWhatKitCheckRunsAndWhatItsBinariesLoad)
{
    EXPECT_EQ(field("Package"), "media-test-kit");
    EXPECT_EQ(field("Version"), KIT_VERSION);
    const std::string depends = field("Depends");
    std::cout << "Depends: " << depends << "\n";
    // SDL 1.2: sdl12-compat first, for a machine with neither; and never a versioned
    // libsdl1.2debian, which sdl12-compat's shim satisfies only as a versioned Provides.
    const std::vector<std::string> groups = lines_of(std::regex_replace(depends, std::regex(", "), "\n"));
    std::vector<std::string> sdl_groups, sound_groups;
    for (const auto& group : groups) {
        if (group.find("libsdl") != std::string::npos) sdl_groups.push_back(group);
        if (group.find("pulse") != std::string::npos || group.find("pipewire") != std::string::npos)
            sound_groups.push_back(group);
    }
    EXPECT_EQ(sdl_groups, std::vector<std::string>{"libsdl1.2-compat-shim | libsdl1.2debian"}) << depends;
    // A sound server: the machine's own, PulseAudio or PipeWire's PulseAudio interface
    // (pulseaudio alone would have apt replace a PipeWire desktop's), and the tools.
    EXPECT_EQ(sound_groups, (std::vector<std::string>{"pulseaudio | pipewire-pulse", "pulseaudio-utils"})) << depends;
    const std::set<std::string> named = packages_in(depends);

    // What kit-check starts: the private display (Xvfb and its software OpenGL driver),
    // the private sound server and its tools, and the playbook's probe of a desktop.
    for (const char* program : {"Xvfb", "pulseaudio", "pactl", "parec", "xdpyinfo"}) {
        const RunResult which = run({"sh", "-c", std::string("realpath \"$(command -v ") + program + ")\""});
        const std::string owner = owner_of(std::regex_replace(which.out, std::regex(R"(\s+$)"), ""));
        EXPECT_FALSE(owner.empty()) << program << " is not installed from a package here";
        EXPECT_TRUE(named.count(owner)) << program << " comes from " << owner << ", which Depends does not name";
    }
    EXPECT_TRUE(named.count(owner_of("/usr/lib/" KIT_LIBRARY_ARCHITECTURE "/dri/swrast_dri.so")))
        << "Xvfb's software OpenGL driver: " << depends;

    // Every library a binary of the package names comes from a package Depends names
    // (dpkg-shlibdeps read them all): the names from the binary, their files from ldd.
    const std::string tree = unpack();
    size_t libraries = 0;
    for (const char* binary : {"cube_demo", "wav_playback_test", "dexterity_test", "kit-check", "check/libkit_probe.so"}) {
        const std::string file = tree + "/" + kKitFolder + "/" + binary;
        const RunResult d = run({"readelf", "-d", "-W", file});
        const RunResult loaded = run({"ldd", file});
        ASSERT_EQ(d.status.code, 0) << d.err;
        ASSERT_EQ(loaded.status.code, 0) << loaded.err;
        std::map<std::string, std::string> files;  // as ldd prints them: "\tNAME => FILE (ADDRESS)"
        for (const auto& line : lines_of(loaded.out)) {
            std::smatch m;
            if (std::regex_search(line, m, std::regex(R"(^\s*(\S+) => (/\S+))"))) files[m[1]] = m[2];
        }
        for (const auto& line : lines_of(d.out)) {
            std::smatch needed;
            if (!std::regex_search(line, needed, std::regex(R"(\(NEEDED\).*\[(.+)\])"))) continue;
            ++libraries;
            const std::string name = needed[1];
            ASSERT_TRUE(files.count(name)) << binary << " needs " << name << ", which ldd does not find:\n" << loaded.out;
            const std::string owner = owner_of(files[name]);
            EXPECT_TRUE(named.count(owner)) << binary << " loads " << name << " from " << owner << ": not in Depends";
        }
    }
    EXPECT_GT(libraries, 10u);
}

// Installed with Ansible's apt module (which resolves a .deb's Depends through python-apt's
// DebPackage) on this machine, which has what the package depends on, the package would
// need nothing more and replace nothing: in particular not the machine's SDL 1.2.
TEST_F(Package, InstallingItWithAnsiblesAptChangesNoOtherPackage)
{
    const RunResult r = run({"/usr/bin/python3", "-c",
                             "import sys, apt, apt.debfile\n"
                             "deb = apt.debfile.DebPackage(sys.argv[1], apt.Cache())\n"
                             "print('installable' if deb.check() else 'not installable:', deb._failure_string)\n"
                             "print('missing:', ' '.join(deb.missing_deps))\n"
                             "install, remove, unauthenticated = deb.required_changes\n"
                             "print('install:', ' '.join(install))\n"
                             "print('remove:', ' '.join(remove))\n",
                             deb_});
    ASSERT_EQ(r.status.code, 0) << r.err;
    EXPECT_EQ(r.out, "installable \nmissing: \ninstall: \nremove: \n");
}

TEST_F(Package, HoldsTheKitFolderUnderUsrLibWithItsCommandsPagesAndMenuEntry)
{
    const std::string tree = unpack();
    const std::string kit = tree + "/" + kKitFolder;
    for (const char* item : {"cube_demo", "wav_playback_test", "dexterity_test", "kit-check", "check/guided-check",
                             "check/install-deps"})
        EXPECT_EQ(access((kit + "/" + item).c_str(), X_OK), 0) << item << " is missing or not executable";
    for (const char* item : {"music_game.wav", "check/libkit_probe.so", "check/report.schema.json"})
        EXPECT_TRUE(fs::is_regular_file(kit + "/" + item)) << item;
    // The programs' search path names the folder beside them, which carries no library:
    // they load the system's SDL 1.2.
    ASSERT_TRUE(fs::is_directory(kit + "/solaris-lib/lib"));
    EXPECT_TRUE(fs::is_empty(kit + "/solaris-lib/lib"));
    for (const char* program : {"cube_demo", "wav_playback_test", "dexterity_test"}) {
        const RunResult d = run({"readelf", "-d", "-W", kit + "/" + program});
        EXPECT_NE(d.out.find("Library rpath: [$ORIGIN/solaris-lib/lib]"), std::string::npos) << program << "\n" << d.out;
    }

    // kit-check on the PATH is a link that stays inside the tree wherever it is unpacked.
    const fs::path link = tree + "/usr/bin/kit-check";
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "../lib/media-test-kit/kit-check");
    EXPECT_EQ(fs::canonical(link), fs::canonical(kit + "/kit-check"));
    const RunResult fleet = run({tree + "/usr/bin/kit-fleet", "--help"});
    EXPECT_EQ(fleet.status.code, 0) << fleet.err;

    for (const char* doc : {"copyright", "changelog.gz"})
        EXPECT_TRUE(fs::is_regular_file(tree + "/usr/share/doc/media-test-kit/" + doc)) << doc;
    // man finds both pages where the package puts them.
    for (const char* page : {"kit-check", "kit-fleet"}) {
        ChildOptions o;
        o.argv = {"man", "-M", tree + "/usr/share/man", page};
        o.set_env = {{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}};
        const RunResult r = run(o);
        EXPECT_EQ(r.status.code, 0) << page << ": " << r.err;
        EXPECT_NE(r.out.find("EXIT STATUS"), std::string::npos) << page << ":\n" << r.out;
    }
}

TEST_F(Package, UnpackedAnywhereChecksThisWorkstationThroughTheLinkOnThePath)
{
    const std::string tree = unpack();
    ChildOptions o;
    o.argv = {tree + "/usr/bin/kit-check"};
    o.cwd = "/";
    o.unset_env = {"LD_PRELOAD"};
    o.hard_timeout = std::chrono::seconds(150);
    const RunResult r = run_kit_check({"--report", dir_ / "report"}, o);
    std::cout << r.out;
    EXPECT_EQ(r.status.code, 0) << r.status.describe() << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("all " + std::to_string(kChecks) + " checks passed"), std::string::npos) << r.out;

    const auto report = nlohmann::json::parse(read_file(dir_ / "report/report.json"));
    EXPECT_EQ(report["verdict"], "passed");
    size_t passed = 0;
    for (const auto& c : report["checks"]) passed += c["result"] == "passed";
    EXPECT_EQ(passed, kChecks);
    // The kit folder and probe checked are the unpacked ones, found from the link.
    const std::string kit = fs::canonical(tree + "/" + kKitFolder).string();
    EXPECT_EQ(report["kit"]["folder"], kit);
    EXPECT_EQ(report["kit"]["probe_library"], kit + "/check/libkit_probe.so");
}

TEST_F(Package, MenuEntryIsValidAndStartsTheGuidedCheckOnTheDesktop)
{
    const std::string tree = unpack();
    const std::string entry = tree + "/usr/share/applications/media-test-kit.desktop";
    const RunResult valid = run({"desktop-file-validate", entry});
    EXPECT_EQ(valid.status.code, 0) << valid.out << valid.err;
    EXPECT_EQ(valid.out + valid.err, "");

    const std::string text = read_file(entry);
    EXPECT_NE(text.find("\nName=Check this workstation\n"), std::string::npos) << text;
    std::smatch exec;
    // The launcher, which opens the desktop's terminal to run itself in (desktop_tests.cpp
    // follows it there).
    ASSERT_TRUE(std::regex_search(text, exec, std::regex(R"(\nExec=(\S+) --open-terminal\n)"))) << text;
    const std::string command = tree + exec[1].str();
    ASSERT_EQ(access(command.c_str(), X_OK), 0) << exec[1] << " is not in the package";

    // What it runs in the terminal, in a desktop's session (its display and its sound server):
    // with no terminal to ask on, the check runs unattended there, and the script ends
    // at the end of its standard input as when the person presses Enter.
    XServer desktop;
    PulseServer sound;
    const std::string home = dir_ / "home";
    fs::create_directories(home);
    ChildOptions o = clean({command});
    o.set_env = sound.client_env();
    o.set_env["HOME"] = home;
    o.set_env["DISPLAY"] = desktop.display();
    o.hard_timeout = std::chrono::seconds(150);
    const RunResult r = run(o);
    EXPECT_EQ(r.status.code, 0) << r.status.describe() << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find("standard input is not a terminal"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Press Enter to close this window."), std::string::npos) << r.out;

    std::vector<fs::path> reports;
    if (fs::is_directory(home + "/kit-reports"))
        for (const auto& e : fs::directory_iterator(home + "/kit-reports")) reports.push_back(e.path());
    ASSERT_EQ(reports.size(), 1u) << "one report in ~/kit-reports\n" << r.out;
    const auto report = nlohmann::json::parse(read_file(reports.front() / "report.json"));
    EXPECT_EQ(report["verdict"], "passed");
    std::map<std::string, std::string> machine;
    for (const auto& m : report["machine"]) machine[m["key"]] = m["value"];
    EXPECT_EQ(machine["display"], desktop.display() + " (given)");
    EXPECT_EQ(machine["sound_server"].rfind("the given PulseAudio server (default)", 0), 0u) << machine["sound_server"];
}

// What Ansible's apt module would ask python-apt of the package on the host, then apt
// installing it as a person would (apt-get install ./FILE): the host's package list
// before and after differ only by what it added, the sound server the host had kept
// (pulseaudio added only where there was no sound server at all).
class PackageOnHost : public ::testing::TestWithParam<HostSound> {};

TEST_P(PackageOnHost, InstallsWithAptRemovingNothing)
{
    if (geteuid() != 0) GTEST_SKIP() << "a test host needs root (mount and PID namespaces)";
    const std::string deb = kit_package_file();
    ASSERT_FALSE(deb.empty()) << "no one package in " << kit_package_folder() << " (the package_build test makes it)";
    const HostSound sound = GetParam();
    TestHost host({sound});
    const std::string inside = host.put(deb);

    const RunResult ansible = host.run({"/usr/bin/python3", "-c",
                                        "import sys, apt, apt.debfile\n"
                                        "deb = apt.debfile.DebPackage(sys.argv[1], apt.Cache())\n"
                                        "print('installable' if deb.check() else 'not installable:', deb._failure_string)\n"
                                        "install, remove, unauthenticated = deb.required_changes\n"
                                        "print('remove:', ' '.join(remove))\n",
                                        inside});
    ASSERT_EQ(ansible.status.code, 0) << ansible.err;
    EXPECT_EQ(ansible.out, "installable \nremove: \n");

    const PackageList before = host.packages();
    ChildOptions o;
    o.argv = {"apt-get", "install", "-y", "-q", inside};
    o.set_env = {{"DEBIAN_FRONTEND", "noninteractive"}};
    o.capture_stdout = true;
    o.hard_timeout = std::chrono::minutes(3);
    const RunResult r = host.run(o);
    const PackageChanges changes = compare(before, host.packages());
    std::cout << host_sound_name(sound) << ", apt-get install ./" << fs::path(deb).filename().string() << ": status "
              << r.status.code << "\n" << changes.describe();
    EXPECT_EQ(r.status.code, 0) << r.status.describe() << "\n" << tail_of(r.out) << r.err;
    EXPECT_TRUE(changes.nothing_removed_or_changed()) << changes.describe();
    std::set<std::string> added;
    for (const auto& p : changes.added) added.insert(p.substr(0, p.find(':')));
    EXPECT_TRUE(added.count("media-test-kit")) << changes.describe();
    EXPECT_EQ(added.count("pulseaudio"), sound == HostSound::bare ? 1u : 0u) << changes.describe();
    EXPECT_EQ(added.count("pipewire-pulse"), 0u) << changes.describe();
    if (sound == HostSound::pipewire_desktop) {
        for (const char* kept : {kTestDesktopPackage, "pipewire-audio", "pipewire-alsa"}) EXPECT_TRUE(host.has(kept)) << kept;
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, PackageOnHost,
                         ::testing::Values(HostSound::pipewire_desktop, HostSound::pulseaudio_desktop, HostSound::bare),
                         [](const ::testing::TestParamInfo<HostSound>& i) {
                             return std::regex_replace(host_sound_name(i.param), std::regex("[^A-Za-z]"), "");
                         });

// The package as installed on the PipeWire desktop, kit-check run by a normal user of the
// host from the PATH: with no pulseaudio on the host it checks on a private PipeWire,
// every check passing, on the system's sdl12-compat and then on the classic library
// (put where the kit's programs look first, solaris-lib/lib), and leaves no process of
// the user's behind and no PulseAudio daemon started.
TEST(PackageOnPipeWireDesktop, KitCheckAsInstalledPassesForANormalUserOnBothSdlImplementations)
{
    if (geteuid() != 0) GTEST_SKIP() << "a test host needs root (mount and PID namespaces)";
    const std::string deb = kit_package_file();
    ASSERT_FALSE(deb.empty()) << "no one package in " << kit_package_folder() << " (the package_build test makes it)";
    TestHost host({HostSound::pipewire_desktop});
    ChildOptions install;
    install.argv = {"apt-get", "install", "-y", "-q", host.put(deb)};
    install.set_env = {{"DEBIAN_FRONTEND", "noninteractive"}};
    install.capture_stdout = true;
    install.hard_timeout = std::chrono::minutes(3);
    const RunResult installed = host.run(install);
    ASSERT_EQ(installed.status.code, 0) << installed.status.describe() << "\n" << tail_of(installed.out) << installed.err;
    ASSERT_NE(host.run({"sh", "-c", "command -v pulseaudio"}).status.code, 0) << "pulseaudio is on the host's PATH";
    const std::string user = host.normal_user();

    for (const std::string impl : {"compat", "classic"}) {
        SCOPED_TRACE(impl);
        if (impl == "classic") {
            const RunResult put = host.run({"cp", host.put(KIT_CLASSIC_LIB), "/" + kKitFolder + "/solaris-lib/lib/"});
            ASSERT_EQ(put.status.code, 0) << put.err;
        }
        const std::string report = "/home/" + user + "/report-" + impl;
        ChildOptions o;
        o.argv = {"runuser", "-u", user, "--", "env", "-i", "HOME=/home/" + user, "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                  "kit-check", "--report", report};
        o.capture_stdout = true;
        o.hard_timeout = std::chrono::seconds(150);
        const RunResult r = host.run(o);
        std::cout << r.out;
        // Every check passes, but for a dropout of the tune on a busy machine, which the
        // sound's own tests judge.
        const KitCheckOutput s = kit_check_output(r.out);
        EXPECT_EQ(r.status.code, s.failed.empty() ? 0 : 1) << r.status.describe() << "\n" << r.out << r.err;
        EXPECT_TRUE(failed_but_for_load(s).empty()) << r.out;
        EXPECT_EQ(s.passed.size() + s.failed.size(), kChecks) << r.out;

        const RunResult json = host.run({"cat", report + "/report.json"});
        ASSERT_EQ(json.status.code, 0) << json.err;
        const auto parsed = nlohmann::json::parse(json.out);
        EXPECT_EQ(parsed["verdict"], s.failed.empty() ? "passed" : "failed");
        EXPECT_EQ(parsed["kit"]["sdl_implementation"], impl);
        EXPECT_EQ(parsed["sound"]["kind"], "private-null-sink");
        EXPECT_NE(parsed["sound"]["server_name"].dump().find("PipeWire"), std::string::npos) << parsed["sound"].dump();

        // Nothing of the run is left running, and no PulseAudio daemon ever ran.
        const RunResult left = host.run({"ps", "-e", "-o", "pid=,user=,comm="});
        EXPECT_EQ(left.out.find(user), std::string::npos) << left.out;
        EXPECT_EQ(left.out.find("pulseaudio"), std::string::npos) << left.out;
    }
}

}  // namespace
}  // namespace test_support
