// A host of a test's own, for tests that install or remove packages: a mount and PID
// namespace (unshare --mount --pid --fork) whose root is an overlay of this machine's
// root (writes land in the overlay's upper folder, thrown away with the object), with
// /proc of its own, /dev and /sys bound in and a fresh /tmp, and none of the kit's state
// this machine holds (the spools of kit-check's runs: the host's are empty). It shares this machine's
// network by default, so that apt inside reaches Debian's archive as the machine does;
// a host that needs no archive may have a network of its own (loopback only).
//
// A host on a TestLan is a machine of its own on the test's network: a network namespace
// of its own joined to the LAN's bridge, with its own SSH server (the overlay's sshd on
// host keys made inside, start_ssh) and its own users (useradd inside). Its fixture is
// set up, and the packages a test names for it fetched into its apt cache, through this
// machine's network first; everything run on the host after that (run(), its SSH
// server's sessions) is in its own network, which reaches nothing beyond the LAN: apt
// there installs what the cache holds, as on a machine whose mirror is down.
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

namespace test_support {
using namespace kit;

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

// A network of a test's own: a bridge in a network namespace the test holds, on
// addresses that exist only inside the test's namespaces (kLanPrefix.1 the bridge's,
// .2, .3, ... the hosts'). Nothing links it to this machine's network and no namespace
// of it has a route beyond the LAN, so no traffic leaves it. The fleet's controller
// runs inside it (inside()); ended with the object or at its hard deadline.
constexpr const char* kLanPrefix = "10.213.0";
class TestLan {
public:
    explicit TestLan(std::chrono::milliseconds hard_timeout = std::chrono::minutes(10));
    ~TestLan();
    TestLan(const TestLan&) = delete;
    TestLan& operator=(const TestLan&) = delete;

    // argv, run as a command of this machine's in the LAN's network namespace.
    std::vector<std::string> inside(const std::vector<std::string>& argv) const;
    // Links the network namespace of process `holder` to the bridge with the next free
    // address, as its interface eth0; returns the address.
    std::string attach(pid_t holder);
    // The LAN's network namespace, as a path for nsenter --net.
    std::string network_namespace() const;

private:
    std::unique_ptr<Child> holder_;
    int attached_ = 0;
};

// A process started inside a host (TestHost::start): nsenter's child, which runs there.
// It is killed by its own id, then nsenter: it may have left nsenter's process group (an
// X server in a new PID namespace makes a group of its own), and would otherwise hold
// its standard error open.
class HostProcess {
public:
    explicit HostProcess(ChildOptions o);
    ~HostProcess() { end(); }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    Child& child() { return *child_; }
    // The process inside, by this machine's PID view (-1 until nsenter has forked it).
    pid_t pid();
    void end();

private:
    std::unique_ptr<Child> child_;
    pid_t pid_ = -1;
};

class TestHost {
public:
    struct Options {
        HostSound sound = HostSound::this_machine;
        bool own_network = false;  // true: a network namespace with loopback only (no archive)
        std::chrono::milliseconds hard_timeout = std::chrono::minutes(10);
        TestLan* lan = nullptr;    // a host of its own on this LAN (see above)
        // Packages taken off the host in its setup (apt-get remove), and packages (or a
        // package file's path on this machine) whose missing parts are fetched into its apt
        // cache, for the host to install without the archive.
        std::vector<std::string> remove = {};
        std::vector<std::string> fetch = {};
        // A folder of this machine's whose files the host's root holds from its start
        // (copied into the host's own layer); empty for none.
        std::string seed = {};
    };
    explicit TestHost(Options options);
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // Runs a command inside the host (argv[0] found on the host's PATH), with o's
    // environment changes, working folder (inside), deadline and output capture.
    RunResult run(ChildOptions o);
    RunResult run(std::vector<std::string> argv, std::chrono::milliseconds timeout = std::chrono::seconds(120));
    // Starts a process inside the host, as run() would run it (a server of the host's:
    // ended with the object, at its deadline or with the host).
    std::unique_ptr<HostProcess> start(ChildOptions o);
    // A file of this machine copied into the host; returns its path inside.
    std::string put(const std::string& file);
    // The host's installed packages now.
    PackageList packages();
    // Whether a package is installed on the host.
    bool has(const std::string& package);
    // A user of the host's own without root's rights (made once, on first use), for
    // runuser -u.
    std::string normal_user();
    // On a LAN: starts the host's SSH server on its address, port 22, letting in the
    // holder of `client_public_key` as root and as the normal user (when there is one);
    // returns the host's public key as known_hosts has it ("ssh-ed25519 AAAA...").
    std::string start_ssh(const std::string& client_public_key);
    // Its address on the LAN (empty when it is not on one).
    const std::string& address() const { return address_; }
    // On a LAN: the host's network namespace, as a path for nsenter --net; and argv, a
    // command of this machine's, run there (its files are this machine's, not the host's).
    std::string network_namespace() const;
    std::vector<std::string> in_network(const std::vector<std::string>& argv) const;
    // The SSH server's process (this machine's PID view; -1 when it is not running).
    pid_t ssh_pid();
    // Kills the SSH server, and its sessions with it.
    void kill_ssh();
    // Starts the SSH server again, on the keys and settings start_ssh gave it.
    void restart_ssh();
    // The host restarted: every process in its namespaces ended but the first (which
    // holds them, as the kernel would), a fresh /tmp, and its SSH server started again
    // as its boot would start it. Its root, network and addresses stay.
    void reboot();
    // Installs a package file of this machine on the host with dpkg (a fixture's).
    void install_file(const std::string& deb);
    // What the fixture's setup did (apt's and dpkg's output), for a failing test.
    const std::string& setup_log() const { return setup_log_; }
    // The folder on this machine holding the overlay's upper layer: every write of the host.
    std::string upper() const;

private:
    void set_up_sound(HostSound sound);
    // A setup step, on this machine's network, that must succeed.
    void must(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);
    RunResult run_in(ChildOptions o, bool own_network);
    // o, as a command entering the host (on its own network, or this machine's).
    ChildOptions inside(ChildOptions o, bool own_network) const;
    void authorize(const std::string& home, const std::string& user);
    void launch_sshd();

    Options options_;
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<Child> holder_;
    pid_t inner_ = -1;  // the holder's process inside the namespaces, on this machine's PID view
    std::unique_ptr<Child> net_holder_;  // holds the host's network namespace on a LAN
    std::unique_ptr<HostProcess> sshd_;
    std::string address_;
    std::string client_key_;
    std::string setup_log_;
    std::string user_;
};

}  // namespace test_support
