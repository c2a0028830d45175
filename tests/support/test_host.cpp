#include "test_host.h"

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace kit {

namespace {

namespace fs = std::filesystem;

constexpr auto kStartTimeout = std::chrono::seconds(30);   // the namespaces and mounts made
constexpr auto kSetupTimeout = std::chrono::minutes(3);    // one apt or dpkg step of a fixture
constexpr const char* kShareInside = "/kit-host";          // a folder of this machine's, bound in

// The holder: makes the host's root and waits, as the namespaces' first process, until
// it is killed. $1 the root, $2 the upper layer, $3 overlay's work folder, $4 the shared
// folder, $5 "net" when the host has a network of its own.
constexpr const char* kHolderScript = R"(set -e
mount -t overlay overlay -o "lowerdir=/,upperdir=$2,workdir=$3" "$1"
mount -t proc proc "$1/proc"
mount --rbind /dev "$1/dev"
mount --rbind /sys "$1/sys"
mount -t tmpfs -o mode=1777 tmpfs "$1/tmp"
mkdir -p "$1/kit-host"
mount --bind "$4" "$1/kit-host"
[ "$5" != net ] || ip link set lo up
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

// The process the holder forked inside the namespaces (unshare --fork's child).
pid_t inner_process(pid_t unshare)
{
    const std::string children = read_file("/proc/" + std::to_string(unshare) + "/task/" + std::to_string(unshare) + "/children");
    const pid_t pid = static_cast<pid_t>(std::atol(children.c_str()));
    if (pid <= 0) throw std::runtime_error("the test host's unshare has no child");
    return pid;
}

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

TestHost::TestHost(Options options) : options_(options), dir_(std::make_unique<TempDir>("kit-host"))
{
    for (const char* d : {"upper", "work", "root", "share"}) fs::create_directories(*dir_ / d);
    // The shared folder is readable by the host's users (a package copied in for apt's
    // sandbox user, a file for the normal user).
    chmod((*dir_ / "share").c_str(), 0755);
    chmod(dir_->path().c_str(), 0755);
    ChildOptions o;
    o.argv = {"unshare", "--mount", "--pid", "--fork", "--propagation", "private"};
    if (options_.own_network) o.argv.push_back("--net");
    for (const std::string& a : {std::string("--"), std::string("sh"), std::string("-c"), std::string(kHolderScript),
                                 std::string("test-host"), *dir_ / "root", *dir_ / "upper", *dir_ / "work",
                                 *dir_ / "share", std::string(options_.own_network ? "net" : "")})
        o.argv.push_back(a);
    o.hard_timeout = options_.hard_timeout;
    holder_ = std::make_unique<Child>(o);
    if (!holder_->wait_for_stderr("test host ready", kStartTimeout))
        throw std::runtime_error("the test host did not start: " + holder_->stderr_text());
    inner_ = inner_process(holder_->pid());
    // No maintainer script starts a service inside (policy-rc.d's "not allowed").
    must({"sh", "-c", "printf '#!/bin/sh\\nexit 101\\n' > /usr/sbin/policy-rc.d && chmod 755 /usr/sbin/policy-rc.d"},
         std::chrono::seconds(30));
    set_up_sound(options_.sound);
}

TestHost::~TestHost()
{
    // The holder is the namespaces' first process: everything inside dies with it.
    if (holder_) holder_->kill_now();
}

std::string TestHost::upper() const { return *dir_ / "upper"; }

RunResult TestHost::run(ChildOptions o)
{
    std::vector<std::string> argv = {"nsenter", "--target", std::to_string(inner_), "--mount", "--pid"};
    if (options_.own_network) argv.push_back("--net");
    for (const std::string& a : {std::string("--"), std::string("chroot"), *dir_ / "root", std::string("env"),
                                 std::string("-C"), o.cwd.empty() ? std::string("/") : o.cwd})
        argv.push_back(a);
    argv.insert(argv.end(), o.argv.begin(), o.argv.end());
    o.argv = std::move(argv);
    o.cwd = "/";
    // This machine's temporary folder is not the host's.
    o.unset_env.push_back("TMPDIR");
    return kit::run(std::move(o));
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
    const RunResult r = run(o);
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
        must({"useradd", "--create-home", "--shell", "/bin/sh", "kit-user"}, std::chrono::seconds(30));
        user_ = "kit-user";
    }
    return user_;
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

}  // namespace kit
