/*
 * Gives a fleet playbook its SSH hosts: keys, a known_hosts file, servers and the inventory that
 * ties them together, all kept in one folder. The constructor makes the keys first, because both
 * forms of add() read them and extend known_hosts. write_inventory() covers the hosts added so
 * far, so it belongs after the last add(). ansible_env() names the control folder that
 * end_connections() later walks to close the connections left open.
 */
#include "ssh_hosts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace test_support {
using namespace kit;

namespace {

namespace fs = std::filesystem;

// A port free on this address now: the kernel picks one for a socket bound to port 0.
int free_port(const std::string& address)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    socklen_t size = sizeof a;
    // getsockname writes the bound address back into a, so sin_port, zero until then, now holds
    // the port the kernel chose, in network byte order.
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0;
    close(fd);
    if (!ok) throw std::runtime_error("no free port on " + address);
    return ntohs(a.sin_port);
}

// Writes the private key to the file and the public half beside it as .pub. The comment given with
// -C ends the public line, and add() searches for that same text to cut it off, so the two must
// change together.
void keygen(const std::string& file)
{
    const RunResult r = run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "kit-fleet-test", "-f", file},
                            std::chrono::seconds(30));
    if (r.status.code != 0) throw std::runtime_error("ssh-keygen failed: " + r.err);
}

// YAML's double-quoted scalar.
std::string yaml_quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        // A backslash goes before each quote and backslash, so a\b is written as a\\b and reads
        // back unchanged.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

SshHosts::SshHosts(std::string dir, std::chrono::milliseconds hard_timeout) : dir_(std::move(dir)), hard_timeout_(hard_timeout)
{
    fs::create_directories(dir_ + "/hosts");
    keygen(dir_ + "/host_key");
    keygen(dir_ + "/client_key");
    // copy_file does not overwrite, so the folder must not hold an authorized_keys file from an
    // earlier object.
    fs::copy_file(dir_ + "/client_key.pub", dir_ + "/authorized_keys");
    write_file(dir_ + "/known_hosts", "");
    // sshd's privilege separation needs its empty folder, which a machine without a
    // running SSH service may lack.
    std::error_code ec;
    // A failure here is ignored; a server that cannot run is reported by add().
    fs::create_directories("/run/sshd", ec);
}

SshHosts::~SshHosts()
{
    // The shared connections are closed while their servers still run. sshd is null for hosts that
    // are down and for a TestHost, whose server is not ended here.
    end_connections();
    for (auto& h : hosts_)
        if (h->sshd) h->sshd->kill_now();
}

SshHosts::Host& SshHosts::add(const std::string& name, bool up, std::map<std::string, std::string> vars)
{
    auto h = std::make_unique<Host>();
    h->name = name;
    h->address = "127.0.0." + std::to_string(2 + hosts_.size());
    h->port = free_port(h->address);
    h->folder = dir_ + "/hosts/" + std::to_string(hosts_.size() + 1);
    h->vars = std::move(vars);
    fs::create_directories(h->folder + "/tmp");
    // Every host has the same host key: known_hosts names it for each address and port.
    const std::string pub = read_file(dir_ + "/host_key.pub");
    std::string known = read_file(dir_ + "/known_hosts");
    // OpenSSH looks up a port other than 22 as [address]:port. Cutting at the key's comment drops
    // its line end too, so one is added back. A host that is down gets its line as well.
    known += "[" + h->address + "]:" + std::to_string(h->port) + " " + pub.substr(0, pub.find(" kit-fleet-test")) + "\n";
    write_file(dir_ + "/known_hosts", known);
    if (up) {
        const std::string config = h->folder + "/sshd_config";
        // The inventory logs in as root, which prohibit-password allows with a key. StrictModes is
        // off because sshd would otherwise check the owner and modes of the folders above
        // authorized_keys.
        write_file(config, "ListenAddress " + h->address + ":" + std::to_string(h->port) + "\n" +
                               "HostKey " + dir_ + "/host_key\n" +
                               "AuthorizedKeysFile " + dir_ + "/authorized_keys\n" +
                               "PidFile none\n"
                               "UsePAM no\n"
                               "PasswordAuthentication no\n"
                               "KbdInteractiveAuthentication no\n"
                               "PermitRootLogin prohibit-password\n"
                               "StrictModes no\n"
                               "MaxStartups 100\n"
                               "MaxSessions 100\n"
                               "Subsystem sftp /usr/lib/openssh/sftp-server\n");
        ChildOptions o;
        // sshd insists on being started by its absolute path. -D keeps it in the foreground, so
        // the Child is the server itself, and -e sends its log to standard error, where the wait
        // below looks for the listening line.
        o.argv = {"/usr/sbin/sshd", "-D", "-e", "-f", config};
        o.hard_timeout = hard_timeout_;
        h->sshd = std::make_unique<Child>(o);
        if (!h->sshd->wait_for_stderr("Server listening on " + h->address, std::chrono::seconds(20)))
            throw std::runtime_error("sshd on " + h->address + " did not start: " + h->sshd->stderr_text());
    }
    hosts_.push_back(std::move(h));
    // The vector holds pointers, so this reference stays valid when later hosts make it grow.
    return *hosts_.back();
}

SshHosts::Host& SshHosts::add(const std::string& name, TestHost& own, bool up, std::map<std::string, std::string> vars)
{
    auto h = std::make_unique<Host>();
    h->name = name;
    h->address = own.address();
    h->port = 22;
    h->vars = std::move(vars);
    h->own = &own;
    if (up) {
        const std::string key = own.start_ssh(read_file(dir_ + "/client_key.pub"));
        // On port 22 known_hosts takes the bare address. The key is the one start_ssh returned,
        // not the shared host key.
        write_file(dir_ + "/known_hosts", read_file(dir_ + "/known_hosts") + h->address + " " + key + "\n");
    }
    hosts_.push_back(std::move(h));
    return *hosts_.back();
}

std::string SshHosts::write_inventory() const
{
    std::string yaml = "all:\n  hosts:\n";
    for (const auto& h : hosts_) {
        yaml += "    " + yaml_quoted(h->name) + ":\n";
        std::map<std::string, std::string> vars = {
            {"ansible_host", h->address},
            {"ansible_port", std::to_string(h->port)},
            {"ansible_user", "root"},
            {"ansible_ssh_private_key_file", dir_ + "/client_key"},
            {"ansible_ssh_common_args", "-F /dev/null -o UserKnownHostsFile=" + dir_ + "/known_hosts -o IdentitiesOnly=yes"},
        };
        // Loopback hosts share one file system, so each needs its own folders or they would write
        // over each other.
        if (!h->own) {
            vars["ansible_remote_tmp"] = h->folder + "/tmp";
            vars["kit_dir"] = h->folder + "/kit";
        }
        // The host's own variables come last and so replace any of the defaults above.
        for (const auto& [k, v] : h->vars) vars[k] = v;
        for (const auto& [k, v] : vars) yaml += "      " + k + ": " + yaml_quoted(v) + "\n";
    }
    std::string file = dir_ + "/inventory.yml";
    write_file(file, yaml);
    return file;
}

void SshHosts::end_connections() const
{
    const std::string control = ansible_env().at("ANSIBLE_SSH_CONTROL_PATH_DIR");
    std::error_code ec;
    // ssh demands a host name, but the control socket alone decides which connection ends. If the
    // folder was never made, the error goes to ec and the loop has nothing to do.
    for (const auto& socket : fs::directory_iterator(control, ec))
        run({"ssh", "-O", "exit", "-o", "ControlPath=" + socket.path().string(), "host"}, std::chrono::seconds(10));
}

std::map<std::string, std::string> SshHosts::ansible_env() const
{
    return {{"ANSIBLE_HOME", dir_ + "/ansible"},
            {"ANSIBLE_LOCAL_TEMP", dir_ + "/ansible/tmp"},
            {"ANSIBLE_SSH_CONTROL_PATH_DIR", dir_ + "/ansible/cp"},
            {"ANSIBLE_NOCOLOR", "1"}};
}

}  // namespace test_support
