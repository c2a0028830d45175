// The faults a fleet run meets, made on hosts of their own (lan_faults.h, test_host.h):
// first each fault on its own, shown to happen (SSH fails while the link is down and
// works after, the loss measured near its rate, the round trip at least twice the delay,
// a new SSH server, no process left after a restart, ENOSPC in the spool) and undone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "child.h"
#include "lan_faults.h"
#include "ssh_hosts.h"
#include "test_host.h"
#include "wait.h"

namespace kit {
namespace {

// Two hosts of their own on a LAN, each with its SSH server: the faulted one, and one
// beside it that nothing touches.
class LanFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "hosts of their own need root (mount, PID and network namespaces)";
        lan_ = std::make_unique<TestLan>();
        for (auto* h : {&host_, &other_}) {
            TestHost::Options o;
            o.lan = lan_.get();
            *h = std::make_unique<TestHost>(o);
        }
        hosts_ = std::make_unique<SshHosts>(dir_ / "ssh");
        hosts_->add("faulted", *host_);
        hosts_->add("other", *other_);
    }

    // Whether `true` runs on the host over SSH from the LAN, within a few seconds.
    bool ssh_works(TestHost& host)
    {
        const RunResult r = run(lan_->inside({"ssh", "-F", "/dev/null", "-i", dir_ / "ssh/client_key", "-o",
                                              "UserKnownHostsFile=" + dir_ / "ssh/known_hosts", "-o", "IdentitiesOnly=yes",
                                              "-o", "BatchMode=yes", "-o", "ConnectTimeout=3", "root@" + host.address(), "true"}),
                                std::chrono::seconds(15));
        return r.status.code == 0;
    }

    // A Python snippet run from the LAN (its standard output).
    std::string from_lan(const std::string& code, std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        ChildOptions o;
        o.argv = lan_->inside({"python3", "-c", code});
        o.hard_timeout = timeout;
        o.capture_stdout = true;
        const RunResult r = run(o);
        EXPECT_EQ(r.status.code, 0) << r.err;
        return r.out;
    }

    // Seconds each of `n` TCP connections to the host's SSH port took to be made: one
    // round trip (the handshake), after the first has resolved the host's MAC address.
    std::vector<double> connect_times(TestHost& host, int n)
    {
        std::istringstream in(from_lan("import socket, time\n"
                                       "socket.create_connection(('" + host.address() + "', 22), 10).close()\n"
                                       "for _ in range(" + std::to_string(n) + "):\n"
                                       "    t = time.monotonic()\n"
                                       "    socket.create_connection(('" + host.address() + "', 22), 10).close()\n"
                                       "    print(time.monotonic() - t)\n"));
        std::vector<double> times;
        for (double t; in >> t;) times.push_back(t);
        return times;
    }

    TempDir dir_{"kit-lan-faults"};
    std::unique_ptr<TestLan> lan_;
    std::unique_ptr<TestHost> host_, other_;
    std::unique_ptr<SshHosts> hosts_;
};

TEST_F(LanFaults, LinkDownCutsTheHostOffUntilItsTimeIsUp)
{
    ASSERT_TRUE(ssh_works(*host_));
    const auto down = link_down(*host_, std::chrono::seconds(8));
    EXPECT_TRUE(down->active());
    EXPECT_FALSE(ssh_works(*host_)) << "SSH reached the host while its link was down";
    EXPECT_TRUE(ssh_works(*other_)) << "the host beside it was cut off too";
    ASSERT_TRUE(down->wait_lifted(std::chrono::seconds(30))) << "the link was still down 30 s after its 8 s";
    EXPECT_TRUE(ssh_works(*host_)) << "SSH failed after the link came back";
}

TEST_F(LanFaults, PacketLossDropsAboutItsShareEachWay)
{
    // A UDP echo on the host; 300 datagrams from the LAN, each answered unless the
    // datagram or its answer was lost: 1 - 0.7 * 0.7 = 51 % of round trips lost at 30 %.
    ChildOptions echo;
    echo.argv = {"python3", "-c",
                 "import socket\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\ns.bind(('" + host_->address() +
                     "', 7000))\nwhile True:\n    d, a = s.recvfrom(64)\n"
                     // An answer dropped on its way out fails with EPERM.
                     "    try:\n        s.sendto(d, a)\n    except OSError:\n        pass\n"};
    echo.hard_timeout = std::chrono::seconds(120);
    const auto server = host_->start(echo);
    const auto loss = packet_loss(*host_, 30);
    const std::string out = from_lan("import socket\n"
                                     "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\ns.settimeout(0.3)\nlost = 0\n"
                                     "for i in range(300):\n"
                                     "    s.sendto(str(i).encode(), ('" + host_->address() + "', 7000))\n"
                                     "    try:\n"
                                     "        while s.recv(64).decode() != str(i): pass\n"
                                     "    except socket.timeout:\n"
                                     "        lost += 1\n"
                                     "print(lost)\n",
                                     std::chrono::seconds(150));
    const double lost = std::stod(out) / 300;
    EXPECT_GT(lost, 0.40) << "round trips lost at 30 % each way";
    EXPECT_LT(lost, 0.62) << "round trips lost at 30 % each way";
    loss->lift();
    EXPECT_FALSE(loss->active());
    EXPECT_TRUE(ssh_works(*host_));
}

TEST_F(LanFaults, DelayHoldsEachPacketEachWayUntilUndone)
{
    {
        const LinkDelay delay(*lan_, *host_, std::chrono::milliseconds(300));
        for (const double t : connect_times(*host_, 3)) EXPECT_GE(t, 0.6) << "a round trip through 300 ms each way";
        EXPECT_TRUE(ssh_works(*host_)) << "SSH failed over the delayed link";
        for (const double t : connect_times(*other_, 3)) EXPECT_LT(t, 0.6) << "the host beside it was delayed too";
    }
    EXPECT_TRUE(ssh_works(*host_)) << "SSH failed once the link was put back";
    for (const double t : connect_times(*host_, 3)) EXPECT_LT(t, 0.6) << "the delay outlived its object";
}

TEST_F(LanFaults, TheSshServerKilledAndStartedAgain)
{
    const pid_t before = host_->ssh_pid();
    ASSERT_GT(before, 0);
    host_->kill_ssh();
    EXPECT_EQ(host_->ssh_pid(), -1);
    EXPECT_FALSE(ssh_works(*host_)) << "SSH reached the host with its server killed";
    host_->restart_ssh();
    EXPECT_GT(host_->ssh_pid(), 0);
    EXPECT_NE(host_->ssh_pid(), before);
    EXPECT_TRUE(ssh_works(*host_)) << "SSH failed once the server was started again (its host key the same)";
}

TEST_F(LanFaults, ARebootEndsEveryProcessAndKeepsTheRoot)
{
    // A process of a session and one detached from everything, a file kept on disk and one in /tmp.
    ChildOptions o;
    o.argv = {"sleep", "601"};
    o.hard_timeout = std::chrono::seconds(120);
    const auto session = host_->start(o);
    ASSERT_EQ(host_->run({"sh", "-c", "setsid sleep 602 </dev/null >/dev/null 2>&1 & echo kept > /root/kept && echo gone > /tmp/gone"})
                  .status.code,
              0);
    const auto running = [&](const std::string& what) { return host_->run({"pgrep", "-f", what}).status.code == 0; };
    ASSERT_TRUE(wait_until([&] { return running("sleep 601") && running("sleep 602"); }, std::chrono::seconds(10),
                           std::chrono::milliseconds(50)));
    const pid_t sshd_before = host_->ssh_pid();
    host_->reboot();
    EXPECT_FALSE(running("sleep 601")) << "a session's process outlived the restart";
    EXPECT_FALSE(running("sleep 602")) << "a detached process outlived the restart";
    EXPECT_EQ(host_->run({"cat", "/root/kept"}).out, "kept\n");
    EXPECT_NE(host_->run({"test", "-e", "/tmp/gone"}).status.code, 0) << "/tmp was kept across the restart";
    EXPECT_NE(host_->ssh_pid(), sshd_before);
    EXPECT_TRUE(ssh_works(*host_)) << "SSH failed after the restart";
    EXPECT_TRUE(ssh_works(*other_));
}

TEST_F(LanFaults, AFullSpoolRefusesWritesUntilUndone)
{
    constexpr const char* kSpool = "/var/lib/media-test-kit/reports";
    // The error's name, as Python's errno module gives it: not a translated sentence.
    const std::string write = "import errno, sys\n"
                              "try:\n"
                              "    open(sys.argv[1] + '/report.json', 'w').write('x' * 8192)\n"
                              "    print('written')\n"
                              "except OSError as e:\n"
                              "    print(errno.errorcode[e.errno])\n";
    {
        const FullSpool full(*host_, kSpool);
        EXPECT_EQ(host_->run({"python3", "-c", write, kSpool}).out, "ENOSPC\n");
        EXPECT_EQ(other_->run({"mkdir", "-p", kSpool}).status.code, 0);
        EXPECT_EQ(other_->run({"python3", "-c", write, kSpool}).out, "written\n") << "the host beside it is full too";
    }
    EXPECT_EQ(host_->run({"python3", "-c", write, kSpool}).out, "written\n") << "the spool stayed full after the object";
}

}  // namespace
}  // namespace kit
