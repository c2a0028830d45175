#include "test_host.h"

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "wait.h"

namespace test_support {
using namespace kit;

namespace {

namespace fs = std::filesystem;

constexpr auto kStartTimeout = std::chrono::seconds(30);   // the namespaces and mounts made
constexpr auto kSetupTimeout = std::chrono::minutes(3);    // one apt or dpkg step of a fixture
constexpr const char* kShareInside = "/kit-host";          // a folder of this machine's, bound in

// The holder: makes the host's root and waits, as the namespaces' first process, until
// it is killed. $1 the root, $2 the upper layer, $3 overlay's work folder, $4 the shared
// folder, $5 "net" when the host has a network of its own, then the folders under /tmp
// the host must still see (relative to /tmp). The kit's state this machine holds, the
// spools of kit-check's runs, is removed from the host's root (the removals are
// whiteouts in the upper layer: the machine keeps its own).
constexpr const char* kHolderScript = R"(set -e
mount -t overlay overlay -o "lowerdir=/,upperdir=$2,workdir=$3" "$1"
rm -rf "$1/var/lib/media-test-kit" "$1/root/.local/state/media-test-kit" "$1"/home/*/.local/state/media-test-kit
mount -t proc proc "$1/proc"
mount --rbind /dev "$1/dev"
mount --rbind /sys "$1/sys"
mount -t tmpfs -o mode=1777 tmpfs "$1/tmp"
mkdir -p "$1/kit-host"
mount --bind "$4" "$1/kit-host"
[ "$5" != net ] || ip link set lo up
root=$1
shift 5
for kept in "$@"; do mkdir -p "$root/tmp/$kept" && mount --bind "/tmp/$kept" "$root/tmp/$kept"; done
echo "test host ready" >&2
exec sleep infinity
)";

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The process `parent` forked (unshare --fork's or nsenter's child, which runs in the
// namespaces).
pid_t child_of(pid_t parent, const char* what)
{
    const std::string children = read_file("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    const pid_t pid = static_cast<pid_t>(std::atol(children.c_str()));
    if (pid <= 0) throw std::runtime_error(std::string("the test host's ") + what + " has no child");
    return pid;
}

// `top` and every process under it, parents first.
std::vector<pid_t> tree_of(pid_t top)
{
    std::vector<pid_t> tree = {top};
    for (size_t i = 0; i < tree.size(); ++i) {
        const std::string task = "/proc/" + std::to_string(tree[i]) + "/task";
        std::error_code ec;
        for (const auto& t : fs::directory_iterator(task, ec)) {
            std::ifstream children(t.path() / "children");
            for (pid_t child; children >> child;) tree.push_back(child);
        }
    }
    return tree;
}

// Whether a process has ended and waits only to be reaped (a zombie): the host's first
// process reaps no orphan.
bool ended_already(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);  // empty when it is gone
    const size_t name_end = stat.rfind(") ");
    return name_end == std::string::npos || stat.compare(name_end + 2, 1, "Z") == 0;
}

std::string net_of(pid_t pid) { return "/proc/" + std::to_string(pid) + "/ns/net"; }

void must_run(const std::vector<std::string>& argv, const char* what)
{
    const RunResult r = run(argv, std::chrono::seconds(30));
    if (r.status.code != 0) throw std::runtime_error(std::string(what) + ": " + r.status.describe() + " " + r.err);
}

// The LAN's namespace: a bridge with the first address, and nothing else.
constexpr const char* kLanScript = R"(set -e
ip link set lo up
ip link add br0 type bridge
ip addr add "$1.1/24" dev br0
ip link set br0 up
echo "lan ready" >&2
exec sleep infinity
)";
// A LAN host's network namespace, until its eth0 is linked in: loopback only.
constexpr const char* kHostNetScript = R"(set -e
ip link set lo up
echo "network ready" >&2
exec sleep infinity
)";

}  // namespace

const char* host_sound_name(HostSound sound)
{
    switch (sound) {
    case HostSound::this_machine: return "this machine's packages";
    case HostSound::pipewire_desktop: return "PipeWire desktop";
    case HostSound::pulseaudio_desktop: return "PulseAudio desktop";
    case HostSound::bare: return "bare host";
    }
    return "";
}

std::string make_test_package(const std::string& dir, const std::string& name,
                              const std::map<std::string, std::string>& fields)
{
    const std::string tree = dir + "/" + name + ".tree";
    fs::create_directories(tree + "/DEBIAN");
    std::string control = "Package: " + name + "\nVersion: 1.0\nArchitecture: all\n"
                          "Maintainer: Kit tests <tests@example.invalid>\nPriority: optional\nSection: misc\n";
    for (const auto& [k, v] : fields) control += k + ": " + v + "\n";
    control += "Description: a package of the kit's tests\n A stand-in the tests install on a test host.\n";
    write_file(tree + "/DEBIAN/control", control);
    std::string deb = dir + "/" + name + "_1.0_all.deb";
    const RunResult r = run({"dpkg-deb", "--root-owner-group", "--build", tree, deb}, std::chrono::seconds(30));
    if (r.status.code != 0) throw std::runtime_error("dpkg-deb failed for " + name + ": " + r.err);
    return deb;
}

std::string PackageChanges::describe() const
{
    std::string text;
    for (const auto& p : added) text += "+ " + p + "\n";
    for (const auto& p : removed) text += "- " + p + "\n";
    for (const auto& p : changed) text += "~ " + p + "\n";
    return text.empty() ? "(no change)\n" : text;
}

PackageChanges compare(const PackageList& before, const PackageList& after)
{
    PackageChanges c;
    for (const auto& [name, version] : after) {
        const auto was = before.find(name);
        if (was == before.end()) c.added.push_back(name + " " + version);
        else if (was->second != version) c.changed.push_back(name + " " + was->second + " -> " + version);
    }
    for (const auto& [name, version] : before)
        if (!after.count(name)) c.removed.push_back(name + " " + version);
    return c;
}

TestLan::TestLan(std::chrono::milliseconds hard_timeout)
{
    // The LAN's addresses must be nobody's on this machine's network: none is a target there.
    const RunResult mine = run({"sh", "-c", "ip -4 -o addr show; ip -4 route show table all"}, std::chrono::seconds(10));
    if (mine.status.code != 0 || mine.out.find(std::string(" ") + kLanPrefix + ".") != std::string::npos)
        throw std::runtime_error(std::string("this machine's network uses ") + kLanPrefix + ".0/24 (or ip failed):\n" + mine.out + mine.err);
    ChildOptions o;
    o.argv = {"unshare", "--net", "--", "sh", "-c", kLanScript, "test-lan", kLanPrefix};
    o.hard_timeout = hard_timeout;
    holder_ = std::make_unique<Child>(o);
    if (!holder_->wait_for_stderr("lan ready", kStartTimeout))
        throw std::runtime_error("the test's LAN did not start: " + holder_->stderr_text());
}

TestLan::~TestLan()
{
    if (holder_) holder_->kill_now();
}

std::vector<std::string> TestLan::inside(const std::vector<std::string>& argv) const
{
    std::vector<std::string> all = {"nsenter", "--net=" + net_of(holder_->pid()), "--"};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

std::string TestLan::network_namespace() const { return net_of(holder_->pid()); }

std::string TestLan::attach(pid_t holder)
{
    const int n = ++attached_;
    const std::string port = "host" + std::to_string(n);
    std::string address = std::string(kLanPrefix) + "." + std::to_string(1 + n);
    // Made in place, one end in each namespace: neither is ever on this machine's network.
    must_run({"ip", "link", "add", "eth0", "netns", std::to_string(holder), "type", "veth", "peer", "name", port, "netns",
              std::to_string(holder_->pid())},
             "ip link add (a veth pair)");
    must_run(inside({"ip", "link", "set", port, "master", "br0", "up"}), "ip link set (the bridge's port)");
    must_run({"nsenter", "--net=" + net_of(holder), "--", "sh", "-c",
              "ip addr add " + address + "/24 dev eth0 && ip link set eth0 up"},
             "ip addr add (the host's address)");
    return address;
}

// The source and build folders, relative to /tmp, where they lie under it (a fresh clone
// in mktemp's folder): the host's /tmp is its own, and its tests still run the kit and
// read the files of this checkout.
std::vector<std::string> kept_in_sight()
{
    std::vector<std::string> kept;
    for (const char* dir : {KIT_SOURCE_DIR, KIT_BUILD_DIR}) {
        const fs::path rel = fs::weakly_canonical(dir).lexically_relative("/tmp");
        if (!rel.empty() && *rel.begin() != "..") kept.push_back(rel.string());
    }
    return kept;
}

TestHost::TestHost(Options options) : options_(std::move(options)), dir_(std::make_unique<TempDir>("kit-host"))
{
    for (const char* d : {"upper", "work", "root", "share"}) fs::create_directories(*dir_ / d);
    if (!options_.seed.empty()) fs::copy(options_.seed, *dir_ / "upper", fs::copy_options::recursive);
    // The shared folder is readable by the host's users (a package copied in for apt's
    // sandbox user, a file for the normal user).
    chmod((*dir_ / "share").c_str(), 0755);
    chmod(dir_->path().c_str(), 0755);
    ChildOptions o;
    // --kill-child: the namespaces end with unshare, even when this process is killed.
    o.argv = {"unshare", "--mount", "--pid", "--fork", "--kill-child", "--propagation", "private"};
    if (options_.own_network) o.argv.push_back("--net");
    for (const std::string& a : {std::string("--"), std::string("sh"), std::string("-c"), std::string(kHolderScript),
                                 std::string("test-host"), *dir_ / "root", *dir_ / "upper", *dir_ / "work",
                                 *dir_ / "share", std::string(options_.own_network ? "net" : "")})
        o.argv.push_back(a);
    for (const std::string& kept : kept_in_sight()) o.argv.push_back(kept);
    o.hard_timeout = options_.hard_timeout;
    holder_ = std::make_unique<Child>(o);
    if (!holder_->wait_for_stderr("test host ready", kStartTimeout))
        throw std::runtime_error("the test host did not start: " + holder_->stderr_text());
    inner_ = child_of(holder_->pid(), "unshare");
    // No maintainer script starts a service inside (policy-rc.d's "not allowed").
    must({"sh", "-c", "printf '#!/bin/sh\\nexit 101\\n' > /usr/sbin/policy-rc.d && chmod 755 /usr/sbin/policy-rc.d"},
         std::chrono::seconds(30));
    set_up_sound(options_.sound);
    const std::vector<std::string> apt = {"apt-get", "-y", "-q", "--no-install-recommends"};
    if (!options_.remove.empty()) {
        std::vector<std::string> argv = apt;
        argv.push_back("remove");
        argv.insert(argv.end(), options_.remove.begin(), options_.remove.end());
        must(argv, kSetupTimeout);
    }
    if (options_.lan) {
        // Its apt cache holds only what the test fetches for it, not this machine's.
        must({"apt-get", "clean"}, std::chrono::seconds(60));
    }
    if (!options_.fetch.empty()) {
        std::vector<std::string> argv = apt;
        argv.insert(argv.end(), {"--download-only", "install"});
        for (const auto& p : options_.fetch) argv.push_back(p.find('/') == std::string::npos ? p : put(p));
        must(argv, kSetupTimeout);
    }
    if (options_.lan) {
        // Root's own shell start-up files, as a fresh Debian root has them (this machine's
        // may run tools of its own at every login).
        must({"sh", "-c", "cp /usr/share/base-files/dot.bashrc /root/.bashrc && cp /usr/share/base-files/dot.profile /root/.profile"},
             std::chrono::seconds(30));
        ChildOptions n;
        n.argv = {"unshare", "--net", "--", "sh", "-c", kHostNetScript};
        n.hard_timeout = options_.hard_timeout;
        net_holder_ = std::make_unique<Child>(n);
        if (!net_holder_->wait_for_stderr("network ready", kStartTimeout))
            throw std::runtime_error("the test host's network did not start: " + net_holder_->stderr_text());
        address_ = options_.lan->attach(net_holder_->pid());
    }
}

TestHost::~TestHost()
{
    // The holder is the namespaces' first process: everything inside dies with it.
    if (holder_) holder_->kill_now();
    sshd_.reset();
    if (net_holder_) net_holder_->kill_now();
}

std::string TestHost::upper() const { return *dir_ / "upper"; }

RunResult TestHost::run(ChildOptions o) { return run_in(std::move(o), true); }

std::unique_ptr<HostProcess> TestHost::start(ChildOptions o)
{
    return std::make_unique<HostProcess>(inside(std::move(o), true));
}

HostProcess::HostProcess(ChildOptions o) : child_(std::make_unique<Child>(std::move(o))) {}

pid_t HostProcess::pid()
{
    if (pid_ <= 0 && child_->running()) {
        try {
            pid_ = child_of(child_->pid(), "nsenter");
        } catch (const std::exception&) {  // not forked yet
        }
    }
    return pid_;
}

void HostProcess::end()
{
    // Found now if it was never asked for: nsenter forks before anything else.
    if (wait_until([&] { return pid() > 0 || !child_->running(); }, std::chrono::seconds(5), std::chrono::milliseconds(10)) &&
        pid_ > 0) {
        // With everything it started: an SSH server's sessions, each in a session of its
        // own, hold its standard error as well.
        for (const pid_t p : tree_of(pid_)) kill(p, SIGKILL);
    }
    child_->kill_now();
}

RunResult TestHost::run_in(ChildOptions o, bool own_network) { return kit::run(inside(std::move(o), own_network)); }

ChildOptions TestHost::inside(ChildOptions o, bool own_network) const
{
    std::vector<std::string> argv = {"nsenter", "--target", std::to_string(inner_), "--mount", "--pid"};
    if (options_.own_network) argv.push_back("--net");
    else if (own_network && net_holder_) argv.push_back("--net=" + net_of(net_holder_->pid()));
    for (const std::string& a : {std::string("--"), std::string("chroot"), *dir_ / "root", std::string("env"),
                                 std::string("-C"), o.cwd.empty() ? std::string("/") : o.cwd})
        argv.push_back(a);
    argv.insert(argv.end(), o.argv.begin(), o.argv.end());
    o.argv = std::move(argv);
    o.cwd = "/";
    // This machine's temporary folder is not the host's.
    o.unset_env.push_back("TMPDIR");
    return o;
}

RunResult TestHost::run(std::vector<std::string> argv, std::chrono::milliseconds timeout)
{
    ChildOptions o;
    o.argv = std::move(argv);
    o.hard_timeout = timeout;
    o.capture_stdout = true;
    return run(std::move(o));
}

void TestHost::must(const std::vector<std::string>& argv, std::chrono::milliseconds timeout)
{
    ChildOptions o;
    o.argv = argv;
    o.hard_timeout = timeout;
    o.capture_stdout = true;
    o.set_env = {{"DEBIAN_FRONTEND", "noninteractive"}};
    const RunResult r = run_in(o, false);
    std::string call;
    for (const auto& a : argv) call += (call.empty() ? "" : " ") + a;
    setup_log_ += "$ " + call + "\n" + r.out + r.err;
    if (r.status.code != 0)
        throw std::runtime_error("setting up the test host: " + call + ": " + r.status.describe() + "\n" + tail_of(r.out + r.err));
}

std::string TestHost::put(const std::string& file)
{
    const std::string name = fs::path(file).filename();
    const fs::path copy = *dir_ / ("share/" + name);
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    // Readable by every user of the host (apt reads a package as its sandbox user).
    fs::permissions(copy, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    return std::string(kShareInside) + "/" + name;
}

PackageList TestHost::packages()
{
    const RunResult r = run({"dpkg-query", "-W", "-f=${Package}:${Architecture} ${Version} ${db:Status-Status}\\n"},
                            std::chrono::seconds(60));
    if (r.status.code != 0) throw std::runtime_error("dpkg-query on the test host failed: " + r.err);
    PackageList list;
    for (const auto& line : lines_of(r.out)) {
        std::istringstream in(line);
        std::string name, version, status;
        if (in >> name >> version >> status && status == "installed") list[name] = version;
    }
    return list;
}

bool TestHost::has(const std::string& package)
{
    const RunResult r = run({"dpkg-query", "-W", "-f=${db:Status-Status}", package}, std::chrono::seconds(30));
    return r.status.code == 0 && r.out == "installed";
}

std::string TestHost::normal_user()
{
    if (user_.empty()) {
        // No password, but not a locked account ("*", not useradd's "!"): sshd lets in a
        // key's holder only for an account that is not locked.
        must({"useradd", "--create-home", "--shell", "/bin/sh", "--password", "*", "kit-user"}, std::chrono::seconds(30));
        user_ = "kit-user";
        if (!client_key_.empty()) authorize("/home/" + user_, user_);
    }
    return user_;
}

void TestHost::install_file(const std::string& deb) { must({"dpkg", "-i", put(deb)}, kSetupTimeout); }

// The client key let in for `user`, whose home is `home`.
void TestHost::authorize(const std::string& home, const std::string& user)
{
    must({"sh", "-c", "umask 077 && mkdir -p \"$1/.ssh\" && cp /kit-host/client.pub \"$1/.ssh/authorized_keys\" && chown -R \"$2:\" \"$1/.ssh\"",
          "authorize", home, user},
         std::chrono::seconds(30));
}

std::string TestHost::start_ssh(const std::string& client_public_key)
{
    if (address_.empty()) throw std::runtime_error("start_ssh: the test host is not on a LAN");
    write_file(*dir_ / "share/client.pub", client_public_key);
    chmod((*dir_ / "share/client.pub").c_str(), 0644);
    client_key_ = client_public_key;
    // Keys of the host's own: the ones this machine may have are not carried over.
    must({"sh", "-c", "rm -f /etc/ssh/ssh_host_* && ssh-keygen -q -t ed25519 -N '' -C kit-test-host -f /etc/ssh/ssh_host_ed25519_key"
                      " && mkdir -p /run/sshd && chmod 755 /run/sshd"},
         std::chrono::seconds(30));
    authorize("/root", "root");
    if (!user_.empty()) authorize("/home/" + user_, user_);
    write_file(*dir_ / "share/sshd_config", "ListenAddress " + address_ + ":22\n"
                                            "HostKey /etc/ssh/ssh_host_ed25519_key\n"
                                            "PidFile none\n"
                                            "UsePAM no\n"
                                            "PasswordAuthentication no\n"
                                            "KbdInteractiveAuthentication no\n"
                                            "PermitRootLogin prohibit-password\n"
                                            "MaxStartups 100\n"
                                            "MaxSessions 100\n"
                                            "Subsystem sftp /usr/lib/openssh/sftp-server\n");
    must({"install", "-m", "600", "/kit-host/sshd_config", "/etc/ssh/kit_sshd_config"}, std::chrono::seconds(30));
    launch_sshd();
    const RunResult key = run({"cat", "/etc/ssh/ssh_host_ed25519_key.pub"}, std::chrono::seconds(10));
    if (key.status.code != 0) throw std::runtime_error("the test host's public key: " + key.err);
    return key.out.substr(0, key.out.find(" kit-test-host"));
}

void TestHost::launch_sshd()
{
    ChildOptions o;
    o.argv = {"/usr/sbin/sshd", "-D", "-e", "-f", "/etc/ssh/kit_sshd_config"};
    o.hard_timeout = options_.hard_timeout;
    sshd_ = start(o);
    if (!sshd_->child().wait_for_stderr("Server listening on " + address_, std::chrono::seconds(20)))
        throw std::runtime_error("sshd on the test host " + address_ + " did not start: " + sshd_->child().stderr_text());
}

std::string TestHost::network_namespace() const
{
    if (!net_holder_) throw std::runtime_error("the test host is not on a LAN");
    return net_of(net_holder_->pid());
}

std::vector<std::string> TestHost::in_network(const std::vector<std::string>& argv) const
{
    std::vector<std::string> all = {"nsenter", "--net=" + network_namespace(), "--"};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

pid_t TestHost::ssh_pid() { return sshd_ && sshd_->child().running() ? sshd_->pid() : -1; }

void TestHost::kill_ssh() { sshd_.reset(); }

void TestHost::restart_ssh()
{
    if (client_key_.empty()) throw std::runtime_error("restart_ssh: start_ssh never ran on the test host");
    sshd_.reset();
    launch_sshd();
}

void TestHost::reboot()
{
    constexpr auto kEnding = std::chrono::seconds(10);  // every process gone (SIGKILL)
    const auto pid_ns = [](pid_t pid) {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/pid", ec).string();
    };
    const std::string mine = pid_ns(inner_);
    if (mine.empty()) throw std::runtime_error("reboot: the test host's first process is gone");
    // Until none is left: a process may fork while the others are being killed.
    const bool ended = wait_until(
        [&] {
            int left = 0;
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator("/proc", ec)) {
                const pid_t pid = static_cast<pid_t>(std::atol(entry.path().filename().c_str()));
                if (pid <= 0 || pid == inner_ || pid_ns(pid) != mine || ended_already(pid)) continue;
                kill(pid, SIGKILL);
                ++left;
            }
            return left == 0;
        },
        kEnding, std::chrono::milliseconds(20));
    if (!ended) throw std::runtime_error("reboot: processes of the test host outlived SIGKILL");
    sshd_.reset();
    // What a boot starts afresh: /tmp is a new tmpfs.
    must({"sh", "-c", "umount -l /tmp && mount -t tmpfs -o mode=1777 tmpfs /tmp"}, std::chrono::seconds(30));
    if (!client_key_.empty()) launch_sshd();
}

void TestHost::set_up_sound(HostSound sound)
{
    const std::vector<std::string> apt = {"apt-get", "-y", "-q", "--no-install-recommends"};
    auto with = [&](std::vector<std::string> words) {
        std::vector<std::string> argv = apt;
        argv.insert(argv.end(), words.begin(), words.end());
        return argv;
    };
    switch (sound) {
    case HostSound::this_machine:
        return;
    case HostSound::pipewire_desktop:
        // pipewire-audio conflicts with pulseaudio: apt removes it here, inside the overlay.
        must(with({"install", "pipewire-audio"}), kSetupTimeout);
        must({"dpkg", "-i", put(make_test_package(dir_->path(), kTestDesktopPackage, {{"Depends", "pipewire-audio"}}))},
             kSetupTimeout);
        break;
    case HostSound::pulseaudio_desktop:
        must(with({"remove", "pipewire-pulse", "wireplumber"}), kSetupTimeout);
        must({"dpkg", "-i", put(make_test_package(dir_->path(), kTestDesktopPackage, {{"Depends", "pulseaudio"}}))},
             kSetupTimeout);
        break;
    case HostSound::bare:
        must(with({"remove", "pulseaudio", "pipewire-pulse", "wireplumber", "pipewire"}), kSetupTimeout);
        break;
    }
    const bool pulseaudio = has("pulseaudio"), pipewire = has("pipewire"), pipewire_pulse = has("pipewire-pulse");
    const bool as_wanted = sound == HostSound::pipewire_desktop     ? !pulseaudio && pipewire && pipewire_pulse
                           : sound == HostSound::pulseaudio_desktop ? pulseaudio && !pipewire_pulse
                                                                    : !pulseaudio && !pipewire && !pipewire_pulse;
    if (!as_wanted)
        throw std::runtime_error(std::string("the ") + host_sound_name(sound) + " has pulseaudio " + (pulseaudio ? "yes" : "no") +
                                 ", pipewire " + (pipewire ? "yes" : "no") + ", pipewire-pulse " +
                                 (pipewire_pulse ? "yes" : "no") + ":\n" + tail_of(setup_log_));
}

}  // namespace test_support
