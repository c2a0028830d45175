// Faults of a network and of a host, made on a host of a test's own (test_host.h) with
// Debian's tools, each undone by its object and each with a hard deadline of its own:
//   LinkDown    - every packet to and from the host dropped (nftables in the host's
//                 network namespace) for a while, as when a cable is pulled: no
//                 connection is reset, it just hears nothing
//   PacketLoss  - each packet to or from the host dropped with a given chance (nftables'
//                 numgen), until the object ends
//   LinkDelay   - each packet held for a while in each direction: the host's link
//                 re-made through VDE (a switch on each side, joined by wirefilter), until
//                 the object ends. This kernel has no netem queueing discipline ("tc
//                 qdisc ... netem": "Specified qdisc kind is unknown"); wirefilter needs
//                 none.
//   FullSpool   - a folder of the host on a small tmpfs, filled: a write there fails
//                 with ENOSPC, until the object ends
// The host's SSH server killed and started again, and the host restarted, are the
// host's own (TestHost::kill_ssh, restart_ssh, reboot).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "child.h"
#include "test_host.h"

namespace test_support {
using namespace kit;

// A table of nftables rules in a host's network namespace, held by a process of this
// machine that removes it when the time is up, or when the object ends first.
class NftFault {
public:
    NftFault(TestHost& host, const std::string& rules, std::chrono::milliseconds lasting);
    ~NftFault();
    NftFault(const NftFault&) = delete;
    NftFault& operator=(const NftFault&) = delete;

    // Whether the rules are in place now.
    bool active();
    // Waits until the rules have been taken away (their time is up); false if they are
    // still there after `timeout`.
    bool wait_lifted(std::chrono::milliseconds timeout);
    // Takes them away now.
    void lift();

private:
    TestHost& host_;
    std::unique_ptr<Child> holder_;
};

// The host's link down for `lasting`, both ways.
std::unique_ptr<NftFault> link_down(TestHost& host, std::chrono::milliseconds lasting);
// `percent` of the packets to the host and of those from it lost, for at most `lasting`.
std::unique_ptr<NftFault> packet_loss(TestHost& host, int percent,
                                      std::chrono::milliseconds lasting = std::chrono::minutes(10));

class LinkDelay {
public:
    // Each packet to and from the host `host` on `lan` held `delay`, for at most `lasting`.
    LinkDelay(TestLan& lan, TestHost& host, std::chrono::milliseconds delay,
              std::chrono::milliseconds lasting = std::chrono::minutes(10));
    ~LinkDelay();
    LinkDelay(const LinkDelay&) = delete;
    LinkDelay& operator=(const LinkDelay&) = delete;

private:
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<Child> holder_;
};

class FullSpool {
public:
    // `folder` of the host (made if it does not exist) on a tmpfs of its own, full; the
    // tmpfs is taken away when the object ends.
    FullSpool(TestHost& host, std::string folder);
    ~FullSpool();
    FullSpool(const FullSpool&) = delete;
    FullSpool& operator=(const FullSpool&) = delete;

private:
    TestHost& host_;
    std::string folder_;
};

}  // namespace test_support
