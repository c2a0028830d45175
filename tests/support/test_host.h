// A host of a test's own, for tests that install or remove packages: a mount and PID
// namespace (unshare --mount --pid --fork) whose root is an overlay of this machine's
// root (writes land in the overlay's upper folder, thrown away with the object), with
// /proc of its own, /dev and /sys bound in and a fresh /tmp. It shares this machine's
// network by default, so that apt inside reaches Debian's archive as the machine does;
// a host that needs no archive may have a network of its own (loopback only).
//
// The host's first process holds the namespaces until the object ends or its hard
// deadline passes; it is killed by its id, and every process inside dies with it.
// Commands run inside through nsenter, each with a deadline of its own.
//
// The sound fixtures stand in for the machines the kit is installed on:
//   pipewire_desktop   - Debian 12's default desktop: pipewire-audio, and a desktop
//                        metapackage of the test's own depending on it; no pulseaudio
//   pulseaudio_desktop - pulseaudio, and a desktop metapackage depending on it; no
//                        pipewire-pulse (nor its session manager)
//   bare               - no sound server: neither pulseaudio nor PipeWire
#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "child.h"

namespace kit {

enum class HostSound { this_machine, pipewire_desktop, pulseaudio_desktop, bare };
const char* host_sound_name(HostSound sound);
inline void PrintTo(HostSound sound, std::ostream* os) { *os << host_sound_name(sound); }

// The name of the desktop metapackage the desktop fixtures install.
constexpr const char* kTestDesktopPackage = "kit-test-desktop";

// A binary package with no files, made with dpkg-deb in `dir`: `fields` are control
// fields beside Package, Version, Architecture, Maintainer and Description (Depends,
// Conflicts, ...). Returns the .deb's path.
std::string make_test_package(const std::string& dir, const std::string& name,
                              const std::map<std::string, std::string>& fields);

// The installed packages (name:architecture to version), as dpkg-query lists them.
using PackageList = std::map<std::string, std::string>;

// What changed between two package lists.
struct PackageChanges {
    std::vector<std::string> added;    // "name:arch version"
    std::vector<std::string> removed;  // "name:arch version"
    std::vector<std::string> changed;  // "name:arch old -> new"
    bool nothing_removed_or_changed() const { return removed.empty() && changed.empty(); }
    std::string describe() const;      // one line each: "+ ...", "- ...", "~ ..."
};
PackageChanges compare(const PackageList& before, const PackageList& after);

class TestHost {
public:
    struct Options {
        HostSound sound = HostSound::this_machine;
        bool own_network = false;  // true: a network namespace with loopback only (no archive)
        std::chrono::milliseconds hard_timeout = std::chrono::minutes(10);
    };
    explicit TestHost(Options options);
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // Runs a command inside the host (argv[0] found on the host's PATH), with o's
    // environment changes, working folder (inside), deadline and output capture.
    RunResult run(ChildOptions o);
    RunResult run(std::vector<std::string> argv, std::chrono::milliseconds timeout = std::chrono::seconds(120));
    // A file of this machine copied into the host; returns its path inside.
    std::string put(const std::string& file);
    // The host's installed packages now.
    PackageList packages();
    // Whether a package is installed on the host.
    bool has(const std::string& package);
    // A user of the host's own without root's rights (made once, on first use), for
    // runuser -u.
    std::string normal_user();
    // What the fixture's setup did (apt's and dpkg's output), for a failing test.
    const std::string& setup_log() const { return setup_log_; }
    // The folder on this machine holding the overlay's upper layer: every write of the host.
    std::string upper() const;

private:
    void set_up_sound(HostSound sound);
    void must(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

    Options options_;
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<Child> holder_;
    pid_t inner_ = -1;  // the holder's process inside the namespaces, on this machine's PID view
    std::string setup_log_;
    std::string user_;
};

}  // namespace kit
