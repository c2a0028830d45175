// scripts/install-deps on hosts of the test's own (test_host.h), each compared with its
// package list before: it installs what is missing and removes nothing; a sound server
// only where there is none, and then the one that fits the host (pipewire-pulse and
// wireplumber beside PipeWire, else pulseaudio), so a PipeWire desktop keeps its sound
// stack; and where apt would have to remove a package it ends with status 2 and one line
// saying what conflicts with what, the host unchanged. The same for a package file (--package), as
// the fleet's hosts that get the kit's package have it installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "test_host.h"

namespace test_support {
using namespace kit;
namespace {

const std::string kInstallDeps = std::string(KIT_SOURCE_DIR) + "/scripts/install-deps";
// weston is in the target set and nothing else on these hosts depends on it: each case
// takes it away first, so that install-deps has something to install.
constexpr const char* kMissing = "weston";
constexpr const char* kBlocker = "kit-test-blocker";  // a package of the test's, Conflicts: weston

struct Case {
    const char* name;
    HostSound sound;
    bool with_pipewire;     // the bare host given PipeWire alone (no pipewire-pulse)
    bool with_blocker;      // kit-test-blocker installed
    const char* set;        // or "--package": a package of the test's, depending on package_depends
    const char* package_depends;
    int status;
    std::set<std::string> added;  // the packages it installs, exactly
    const char* line;             // its standard error, exactly, where it refuses
};

const Case kCases[] = {
    {"PipeWireDesktopTarget", HostSound::pipewire_desktop, false, false, "target", nullptr, 0, {"weston"}, nullptr},
    {"PipeWireAloneTarget", HostSound::bare, true, false, "target", nullptr, 0, {"weston", "pipewire-pulse", "wireplumber"}, nullptr},
    {"PulseAudioDesktopTarget", HostSound::pulseaudio_desktop, false, false, "target", nullptr, 0, {"weston"}, nullptr},
    {"BareHostTarget", HostSound::bare, false, false, "target", nullptr, 0, {"weston", "pulseaudio"}, nullptr},
    // The suite's own set, as CI installs it on a fresh machine: both servers.
    {"BareHostTestSet", HostSound::bare, false, false, "test", nullptr, 0,
     {"weston", "pulseaudio", "pipewire", "pipewire-pulse", "wireplumber"}, nullptr},
    {"ConflictStopsWithItsReason", HostSound::pipewire_desktop, false, true, "target", nullptr, 2, {},
     "install-deps: installing weston would remove kit-test-blocker (kit-test-blocker conflicts with weston); "
     "nothing was changed\n"},
    // The fleet's kit_package hosts: a package file with what it depends on.
    {"PackageOnPipeWireDesktop", HostSound::pipewire_desktop, false, false, "--package", "pulseaudio | pipewire-pulse, weston",
     0, {"weston", "kit-test-kit"}, nullptr},
    {"PackageThatWouldReplaceTheServer", HostSound::pipewire_desktop, false, false, "--package", "pulseaudio", 2, {},
     "install-deps: apt cannot install /kit-host/kit-test-kit_1.0_all.deb: pipewire-alsa conflicts with pulseaudio; "
     "pipewire-audio conflicts with pulseaudio; nothing was changed\n"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::set<std::string> names_of(const std::vector<std::string>& entries)
{
    std::set<std::string> names;
    for (const auto& e : entries) names.insert(e.substr(0, e.find_first_of(": ")));
    return names;
}

class InstallDeps : public ::testing::TestWithParam<Case> {};

TEST_P(InstallDeps, InstallsWhatIsMissingAndRemovesNothing)
{
    if (geteuid() != 0) GTEST_SKIP() << "a test host needs root (mount and PID namespaces)";
    const Case& c = GetParam();
    TestHost host({c.sound});
    auto must = [&](std::vector<std::string> argv) {
        const RunResult r = host.run(std::move(argv), std::chrono::minutes(2));
        ASSERT_EQ(r.status.code, 0) << r.status.describe() << "\n" << r.out << r.err;
    };
    ASSERT_NO_FATAL_FAILURE(must({"apt-get", "-y", "-q", "remove", kMissing}));
    if (c.with_pipewire) {
        ASSERT_NO_FATAL_FAILURE(must({"apt-get", "-y", "-q", "--no-install-recommends", "install", "pipewire"}));
    }
    if (c.with_blocker) {
        TempDir dir("kit-blocker");
        ASSERT_NO_FATAL_FAILURE(must({"dpkg", "-i", host.put(make_test_package(dir.path(), kBlocker, {{"Conflicts", kMissing}}))}));
    }
    const PackageList before = host.packages();

    ChildOptions o;
    o.argv = {host.put(kInstallDeps), c.set};
    TempDir packages("kit-test-kit");
    if (c.package_depends)
        o.argv.push_back(host.put(make_test_package(packages.path(), "kit-test-kit", {{"Depends", c.package_depends}})));
    o.capture_stdout = true;
    o.hard_timeout = std::chrono::minutes(4);
    const RunResult r = host.run(o);
    const PackageChanges changes = compare(before, host.packages());
    std::cout << host_sound_name(c.sound) << (c.with_pipewire ? " with pipewire" : "")
              << (c.with_blocker ? " with kit-test-blocker" : "") << ", install-deps " << c.set << ": status "
              << r.status.code << "\n" << changes.describe();

    EXPECT_EQ(r.status.code, c.status) << r.status.describe() << "\n" << tail_of(r.out) << r.err;
    EXPECT_TRUE(changes.nothing_removed_or_changed()) << changes.describe();
    EXPECT_EQ(names_of(changes.added), c.added) << changes.describe();
    if (c.line) {
        EXPECT_EQ(r.err, c.line);
    }
    if (c.sound == HostSound::pipewire_desktop) {
        for (const char* kept : {kTestDesktopPackage, "pipewire-audio", "pipewire-alsa", "pipewire-pulse"})
            EXPECT_TRUE(host.has(kept)) << kept;
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, InstallDeps, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace test_support
