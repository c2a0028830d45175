// The faults a fleet run meets, made on hosts of their own (lan_faults.h, test_host.h):
// first each fault on its own, shown to happen (SSH fails while the link is down and
// works after, the loss measured near its rate, the round trip at least twice the delay,
// a new SSH server, no process left after a restart, ENOSPC in the spool) and undone.
// Then scripts/run-fleet through each, on three hosts of their own, one of them faulted:
// its report collected in that run or the next, once; the other hosts' runs untouched;
// the controller ended within its deadline; what happened said on the page, in
// junit.xml and in fleet-run.json's faults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "browser.h"
#include "child.h"
#include "lan_faults.h"
#include "ssh_hosts.h"
#include "test_host.h"
#include "test_launch.h"
#include "wait.h"

namespace test_support {
using namespace kit;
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
    // The bounds are 4.5 standard deviations of 300 tries away, and loss one way only
    // (30 %) falls outside them.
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
    EXPECT_GT(lost, 0.38) << "round trips lost at 30 % each way";
    EXPECT_LT(lost, 0.64) << "round trips lost at 30 % each way";
    loss->lift();
    EXPECT_FALSE(loss->active());
    EXPECT_TRUE(ssh_works(*host_));
}

TEST_F(LanFaults, DelayHoldsEachPacketEachWayUntilUndone)
{
    {
        const LinkDelay delay(*lan_, *host_, std::chrono::milliseconds(300));
        // wirefilter's timer may let a packet go a few microseconds early: a connection
        // through it took 0.599993 s once.
        for (const double t : connect_times(*host_, 3)) EXPECT_GE(t, 0.58) << "a round trip through 300 ms each way";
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
    // run() ends its command's process group: the shell waits until the detached process
    // has left it (it has, once it runs sleep).
    ASSERT_EQ(host_->run({"sh", "-c", "setsid -f sleep 602 </dev/null >/dev/null 2>&1 && echo kept > /root/kept && echo gone > /tmp/gone"
                                      " && until pgrep -f 'sleep 602' >/dev/null; do sleep 0.05; done"},
                         std::chrono::seconds(20))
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

namespace fs = std::filesystem;

constexpr const char* kRootSpool = "/var/lib/media-test-kit/reports";  // the spool of a run as root
constexpr auto kControllerDeadline = std::chrono::seconds(330);         // one scripts/run-fleet
constexpr const char* kCheckTimeout = "200";  // kit_check_timeout (s): the playbook waits this and 90 s more

// scripts/run-fleet on three hosts of their own: "faulted", and "first" and "second"
// beside it, each checked on a private display as root.
class FleetFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "hosts of their own need root (mount, PID and network namespaces)";
        if (chromium().empty()) GTEST_FAIL() << "no chromium on PATH (scripts/install-deps test installs it), nor KIT_CHROMIUM";
        const RunResult installed = install_kit(kit_, KitSdl::system, /*stripped=*/true);
        ASSERT_EQ(installed.status.code, 0) << installed.out << installed.err;
        lan_ = std::make_unique<TestLan>(std::chrono::minutes(12));
        hosts_ = std::make_unique<SshHosts>(dir_ / "ssh");
        for (const char* name : {"faulted", "first", "second"}) {
            TestHost::Options o;
            o.lan = lan_.get();
            o.hard_timeout = std::chrono::minutes(12);
            own_[name] = std::make_unique<TestHost>(o);
            hosts_->add(name, *own_[name], true, {{"kit_desktop", "false"}, {"kit_check_timeout", kCheckTimeout}});
        }
    }

    TestHost& faulted() { return *own_["faulted"]; }

    // scripts/run-fleet started from inside the LAN, into results folder `out`.
    std::unique_ptr<Child> start_fleet(const std::string& out)
    {
        ChildOptions o;
        o.argv = lan_->inside({std::string(KIT_SOURCE_DIR) + "/scripts/run-fleet", "--kit", kit_, "--out", out,
                               hosts_->write_inventory()});
        o.cwd = KIT_SOURCE_DIR;
        o.set_env = hosts_->ansible_env();
        o.set_env["KIT_BUILD_DIR"] = KIT_BUILD_DIR;
        o.unset_env = {"DISPLAY", "PULSE_SERVER", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "SDL_AUDIO_DRIVER"};
        o.capture_stdout = true;
        o.hard_timeout = kControllerDeadline + std::chrono::seconds(30);
        return std::make_unique<Child>(o);
    }

    // Waits for the controller to end, within its deadline; prints how long it took.
    std::string finish(Child& fleet, const std::string& what)
    {
        const auto status = fleet.wait_exit(kControllerDeadline + std::chrono::seconds(35));
        EXPECT_TRUE(status && !status->timed_out) << what << ": the controller did not end within "
                                                  << kControllerDeadline.count() << " s:\n" << fleet.stderr_text();
        hosts_->end_connections();
        if (status)
            std::cout << what << ": scripts/run-fleet took "
                      << std::chrono::duration<double>(status->ended_at - fleet.started_at()).count()
                      << " s\n";
        return fleet.stdout_text() + fleet.stderr_text();
    }

    // Waits until kit-check on the faulted host has reached `program` (its progress file).
    void wait_kit_check_at(Child& fleet, const std::string& program)
    {
        const std::vector<std::string> progress = {"sh", "-c", std::string("cat ") + kRootSpool + "/*/progress 2>/dev/null"};
        ASSERT_TRUE(wait_until([&] { return faulted().run(progress, std::chrono::seconds(10)).out.find(program) != std::string::npos ||
                                            !fleet.running(); },
                               std::chrono::seconds(150), std::chrono::milliseconds(100)) &&
                    fleet.running())
            << "kit-check on the faulted host never reached " << program << ":\n" << fleet.stderr_text();
    }

    // Waits on the faulted host itself until its kit-check is at `program`, and stops it
    // there (SIGSTOP) in the same command, so that a restart that follows finds it at that
    // program however long the restart takes to come on a busy machine.
    void hold_kit_check_at(const std::string& program)
    {
        const std::string wait_then_stop =
            std::string("until grep -qxF -- \"$1\" ") + kRootSpool + "/*/progress 2>/dev/null; do sleep 0.05; done; "
            "pkill -STOP -x kit-check";
        const RunResult held = faulted().run({"sh", "-c", wait_then_stop, "hold", program}, std::chrono::seconds(150));
        ASSERT_EQ(held.status.code, 0) << "kit-check on the faulted host was not held at " << program << ": "
                                       << held.status.describe() << " " << held.err;
    }

    static nlohmann::json record(const std::string& out, const std::string& host)
    {
        const std::string file = out + "/hosts/" + host + "/fleet-run.json";
        return fs::is_regular_file(file) ? nlohmann::json::parse(read_file(file)) : nlohmann::json::object();
    }

    // The other hosts' runs as if nothing had happened: their reports here, no fault seen.
    void expect_others_untouched(const std::string& out, const std::string& transcript)
    {
        for (const char* name : {"first", "second"}) {
            EXPECT_TRUE(fs::is_regular_file(out + "/hosts/" + name + "/report.json")) << name << " has no report:\n" << transcript;
            const auto r = record(out, name);
            EXPECT_EQ(r.value("stage", ""), "done") << name << ": " << r.dump();
            EXPECT_TRUE(r.value("faults", nlohmann::json::object()).empty()) << name << " saw faults: " << r.dump();
        }
    }

    // What the host's spool holds now (its runs' folders).
    std::string spool_of(TestHost& host)
    {
        return host.run({"sh", "-c", std::string("ls -A ") + kRootSpool + " 2>/dev/null"}, std::chrono::seconds(10)).out;
    }

    // The faulted host's report came back in this run: once, and the spool left empty.
    void expect_collected_once(const std::string& out, const std::string& transcript)
    {
        EXPECT_TRUE(fs::is_regular_file(out + "/hosts/faulted/report.json")) << "no report from the faulted host:\n" << transcript;
        const auto r = record(out, "faulted");
        EXPECT_EQ(r.value("stage", ""), "done") << r.dump();
        EXPECT_FALSE(fs::exists(out + "/earlier")) << "a report counted as an earlier run's too";
        EXPECT_EQ(spool_of(faulted()), "") << "the faulted host's spool still holds a run";
    }

    // The page's counts and text, and the faulted host's lines in junit.xml.
    struct Seen {
        FleetPage page;
        std::string junit_out, junit_error;
    };
    Seen seen(const std::string& out)
    {
        Seen s{render_fleet(out + "/index.html", dir_), "", ""};
        EXPECT_EQ(s.page.errors, "");
        pugi::xml_document junit;
        EXPECT_TRUE(junit.load_file((out + "/junit.xml").c_str()));
        const auto suite = junit.child("testsuites").find_child_by_attribute("testsuite", "name", "faulted");
        s.junit_out = suite.child("system-out").text().as_string();
        s.junit_error = suite.child("testcase").child("error").attribute("message").as_string();
        std::cout << "the page on the faulted host: " << s.page.why["faulted"] << " / " << s.junit_out << "\n";
        return s;
    }

    // A fleet run with the faulted host's report lost on the way and collected again.
    void expect_collected_late(const std::string& out, const std::string& transcript)
    {
        expect_collected_once(out, transcript);
        const auto faults = record(out, "faulted").value("faults", nlohmann::json::object());
        ASSERT_TRUE(faults.contains("connection_lost")) << faults.dump();
        EXPECT_TRUE(faults.contains("collected_late")) << faults.dump();
        Seen s = seen(out);
        const std::regex words("collected after the connection was lost for [0-9]+ s");
        EXPECT_TRUE(std::regex_search(s.page.text, words)) << s.page.text;
        EXPECT_TRUE(std::regex_search(s.junit_out, words)) << s.junit_out;
    }

    TempDir dir_{"kit-fleet-faults"};
    std::string kit_ = dir_ / "kit";
    std::unique_ptr<TestLan> lan_;
    std::unique_ptr<SshHosts> hosts_;
    std::map<std::string, std::unique_ptr<TestHost>> own_;
};

TEST_F(FleetFaults, TheLinkDownTwentySecondsInTheMiddleOfKitCheck)
{
    const std::string out = dir_ / "results";
    const auto fleet = start_fleet(out);
    wait_kit_check_at(*fleet, "wav_playback_test");
    const auto down = link_down(faulted(), std::chrono::seconds(20));
    const std::string transcript = finish(*fleet, "link down 20 s");
    EXPECT_FALSE(down->active()) << "the run ended with the link still down";
    expect_others_untouched(out, transcript);
    expect_collected_late(out, transcript);
    const auto lost = record(out, "faulted")["faults"]["connection_lost"]["seconds"];
    double total = 0;
    for (const auto& s : lost) total += s.get<double>();
    EXPECT_GE(total, 10) << "the connection was lost for less than half the 20 s the link was down: " << lost.dump();
}

// A lab's hosts hold the kit already: the faulted host gets it in a first run over a
// sound link, and the whole second run goes over a link losing 30 % of the packets each
// way (51 % of round trips). Its connections fail or drop now and then; each step's is
// tried again, and the collection tries its own, until the report is here.
TEST_F(FleetFaults, ThirtyPercentOfPacketsLostForTheWholeRun)
{
    const std::string first = dir_ / "results-first";
    const auto given = start_fleet(first);
    const std::string transcript_first = finish(*given, "30 % loss, the kit given first");
    expect_collected_once(first, transcript_first);

    const std::string out = dir_ / "results";
    const auto loss = packet_loss(faulted(), 30, std::chrono::minutes(8));
    const auto fleet = start_fleet(out);
    const std::string transcript = finish(*fleet, "30 % loss");
    EXPECT_TRUE(loss->active()) << "the loss was lifted before the run ended";
    expect_others_untouched(out, transcript);
    expect_collected_once(out, transcript);
    // A connection the collection lost on the way is said so, late if before the report.
    const auto faults = record(out, "faulted").value("faults", nlohmann::json::object());
    std::cout << "the faulted host's faults: " << faults.dump() << "; collecting took "
              << record(out, "faulted").value("collect_s", 0.0) << " s\n";
    const Seen s = seen(out);
    if (faults.contains("connection_lost")) {
        const std::regex words(faults.contains("collected_late") ? "collected after the connection was lost for [0-9]+ s"
                                                                      : "the connection was lost for [0-9]+ s");
        EXPECT_TRUE(std::regex_search(s.page.text, words)) << faults.dump() << "\n" << s.page.text;
    }
}

TEST_F(FleetFaults, ThreeHundredMillisecondsOfDelayEachWay)
{
    const std::string out = dir_ / "results";
    const LinkDelay delay(*lan_, faulted(), std::chrono::milliseconds(300), std::chrono::minutes(8));
    const auto fleet = start_fleet(out);
    const std::string transcript = finish(*fleet, "300 ms delay");
    expect_others_untouched(out, transcript);
    expect_collected_once(out, transcript);
    seen(out);
}

TEST_F(FleetFaults, TheSshServerKilledMidRunAndStartedAgain)
{
    constexpr auto kDown = std::chrono::seconds(10);  // how long the host has no SSH server
    const std::string out = dir_ / "results";
    const auto fleet = start_fleet(out);
    wait_kit_check_at(*fleet, "wav_playback_test");
    faulted().kill_ssh();
    std::this_thread::sleep_for(kDown);  // the fault itself: its length, not a wait for something
    faulted().restart_ssh();
    const std::string transcript = finish(*fleet, "sshd killed 10 s");
    expect_others_untouched(out, transcript);
    expect_collected_late(out, transcript);
}

TEST_F(FleetFaults, TheHostRestartedDuringWavPlaybackTest)
{
    const std::string out = dir_ / "results";
    const auto fleet = start_fleet(out);
    hold_kit_check_at("wav_playback_test");
    faulted().reboot();
    const std::string transcript = finish(*fleet, "restarted");
    expect_others_untouched(out, transcript);
    EXPECT_FALSE(fs::exists(out + "/hosts/faulted/report.json")) << "a report from a kit-check the restart ended";
    EXPECT_EQ(record(out, "faulted")["faults"]["restarted"].value("during", ""), "wav_playback_test")
        << record(out, "faulted").dump();
    Seen s = seen(out);
    EXPECT_EQ(s.page.why["faulted"], "cut short: the host restarted during wav_playback_test");
    EXPECT_EQ(s.junit_error, "no report: cut short: the host restarted during wav_playback_test");
    EXPECT_EQ(s.page.text.find("collected after"), std::string::npos) << "a report said collected that never came:\n" << s.page.text;
    EXPECT_EQ(s.junit_out.find("collected after"), std::string::npos) << s.junit_out;
    EXPECT_EQ(spool_of(faulted()), "") << "the stopped run was left in the spool";

    // The next run checks the host afresh, and nothing of the stopped run comes back.
    const std::string next = dir_ / "results-next";
    const auto again = start_fleet(next);
    const std::string transcript_next = finish(*again, "restarted, the next run");
    expect_collected_once(next, transcript_next);
}

TEST_F(FleetFaults, TheSpoolOnAFullDisk)
{
    const std::string out = dir_ / "results";
    {
        const FullSpool full(faulted(), kRootSpool);
        const auto fleet = start_fleet(out);
        const std::string transcript = finish(*fleet, "full spool");
        expect_others_untouched(out, transcript);
        EXPECT_FALSE(fs::exists(out + "/hosts/faulted/report.json"));
        EXPECT_TRUE(record(out, "faulted")["faults"].contains("spool_full")) << record(out, "faulted").dump();
        Seen s = seen(out);
        EXPECT_EQ(s.page.why["faulted"], "the host's report folder is full");
        EXPECT_NE(s.junit_out.find("the host's report folder is full"), std::string::npos) << s.junit_out;
    }
    // Room made: the next run checks the host, its report once.
    const std::string next = dir_ / "results-next";
    const auto again = start_fleet(next);
    const std::string transcript = finish(*again, "full spool, the next run");
    expect_collected_once(next, transcript);
}

}  // namespace
}  // namespace test_support
