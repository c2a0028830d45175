// SSH servers of a test's own, each on its own loopback address (127.0.0.2, 127.0.0.3,
// ...) and a free port, for running a fleet playbook against "hosts" that are all this
// machine. The keys are made here (a host key whose public half goes into the known_hosts
// file the inventory names, a client key the servers accept); every server runs as the
// user the test runs as, with a private configuration (sshd -D -e -f), and is ended with
// the object or at its hard deadline. Nothing listens beyond the loopback addresses.
//
// Or hosts of their own (test_host.h): each a TestHost on the test's LAN with its own
// SSH server and host key, which the inventory then names by its LAN address; the
// controller runs in the LAN's namespace (TestLan::inside). One inventory holds hosts of
// one kind: the loopback addresses are not on the LAN.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "test_host.h"

namespace test_support {
using namespace kit;

class SshHosts {
public:
    // `dir`: the folder for keys, configurations and each host's own folder.
    explicit SshHosts(std::string dir, std::chrono::milliseconds hard_timeout = std::chrono::minutes(10));
    ~SshHosts();
    SshHosts(const SshHosts&) = delete;
    SshHosts& operator=(const SshHosts&) = delete;

    struct Host {
        std::string name;      // the inventory's name for it
        std::string address;   // 127.0.0.N
        int port = 0;
        std::string folder;    // dir/hosts/NAME: the kit goes there, and Ansible's temporary files
        std::map<std::string, std::string> vars;  // further inventory variables
        std::unique_ptr<Child> sshd;  // empty for a host whose server is down
        TestHost* own = nullptr;      // a host of its own: its kit and temporary files stay on it
    };

    // Adds a host on the next loopback address; starts its SSH server and waits until it
    // listens, unless `up` is false (a host whose server is down: nothing listens there).
    Host& add(const std::string& name, bool up = true, std::map<std::string, std::string> vars = {});
    // Adds a host of its own, starting its SSH server; `up` false: a host of the LAN whose
    // SSH server is not started (nothing listens at its address).
    Host& add(const std::string& name, TestHost& host, bool up = true, std::map<std::string, std::string> vars = {});
    // Writes an inventory (YAML) of every host added and returns its path.
    std::string write_inventory() const;
    // The environment for ansible-playbook: its own temporary and control folders in dir.
    std::map<std::string, std::string> ansible_env() const;
    // Ends the SSH connections a run left open for reuse (Ansible's ControlPersist keeps
    // them a minute), as the object does when it goes.
    void end_connections() const;
    const std::vector<std::unique_ptr<Host>>& hosts() const { return hosts_; }

private:
    std::string dir_;
    std::chrono::milliseconds hard_timeout_;
    std::vector<std::unique_ptr<Host>> hosts_;
};

}  // namespace test_support
