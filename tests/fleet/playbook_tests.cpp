// The fleet command for real: scripts/run-fleet runs the playbook with ansible-core
// against several hosts at once, each a host of its own (test_host.h: an overlay of this
// machine's root, its own network namespace on the test's LAN, its own SSH server with
// its own host key, which the inventory's known_hosts names, and its own users), from a
// controller inside the LAN; kit-fleet makes the page. A working host, a host whose kit
// is broken, a host checked on its "desktop" display (an Xvfb on the host, as a
// logged-in session's display would be), a host that finds a user's desktop session by
// itself (an Xvfb there that takes only its cookie, and a stand-in for the session's
// processes run as the host's normal user), a host that gets the kit's Debian package
// with apt instead of the kit folder, a host whose kit-check the playbook's timeout cuts
// short, a host whose SSH server is down and an inventory name that could leave the
// results folder. Every reached host's report comes back (the one cut short too); the
// broken host's failures, the unreachable host and the refused name show on the page,
// opened in headless Chromium.
// And runs again on a host that holds the kit: nothing copied unless its copy changed.
// And the fleet on PipeWire desktops by each route, each host's package list compared
// with before, one host where apt would have to remove a package.
// And the host's side of the run on its own: fleet/kit-start's decisions (a table run
// with stand-ins on PATH) and fleet/kit-collect's reading of a spool.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "browser.h"
#include "child.h"
#include "fleet_reports.h"
#include "kit_package.h"
#include "ssh_hosts.h"
#include "test_host.h"
#include "test_launch.h"
#include "wait.h"
#include "xserver.h"

namespace test_support {
using namespace kit;
namespace {

namespace fs = std::filesystem;

// An X session's display on a host of its own: an Xvfb started inside the host (its /tmp
// and its network are the host's, so no other server shares its display number), ready
// once xdpyinfo answers there. With a cookie, it takes only clients that have it.
struct HostDisplay {
    static constexpr auto kStart = std::chrono::seconds(20);

    HostDisplay(TestHost& host, int number, const std::string& cookie = "") : display(":" + std::to_string(number))
    {
        ChildOptions o;
        o.argv = {"Xvfb", display, "-screen", "0", "1024x768x24", "+extension", "GLX", "-nolisten", "tcp", "-noreset"};
        if (!cookie.empty()) {
            must(host, {"xauth", "-q", "-f", "/root/server.auth", "add", display, ".", cookie});
            o.argv.insert(o.argv.end(), {"-auth", "/root/server.auth"});
        }
        o.hard_timeout = std::chrono::seconds(700);
        server = host.start(o);
        const std::vector<std::string> probe = {"env", "XAUTHORITY=/root/server.auth", "xdpyinfo", "-display", display};
        if (!wait_until([&] { return host.run(probe, std::chrono::seconds(10)).status.code == 0; }, kStart,
                        std::chrono::milliseconds(100)))
            throw std::runtime_error("Xvfb " + display + " on the test host did not answer: " + server->child().stderr_text());
    }

    static void must(TestHost& host, const std::vector<std::string>& argv)
    {
        const RunResult r = host.run(argv, std::chrono::seconds(30));
        if (r.status.code != 0) throw std::runtime_error(argv[0] + " on the test host failed: " + r.err);
    }

    std::string display;
    std::unique_ptr<HostProcess> server;
};

// A logged-in desktop as the playbook sees one, on a host of its own: an X server that
// takes only clients with its cookie, the cookie in an XAUTHORITY file of the host's
// normal user, and a process of that user with DISPLAY and XAUTHORITY in its environment
// (standing in for the session's shell, panel and programs).
struct DeskSession {
    explicit DeskSession(TestHost& host) : user(host.normal_user())
    {
        const std::string cookie = run({"mcookie"}).out.substr(0, 32);
        if (cookie.size() != 32) throw std::runtime_error("mcookie gave no cookie");
        display = std::make_unique<HostDisplay>(host, 7, cookie);
        xauthority = "/home/" + user + "/.Xauthority";
        HostDisplay::must(host, {"runuser", "-u", user, "--", "xauth", "-q", "-f", xauthority, "add", display->display, ".", cookie});
        ChildOptions o;
        o.argv = {"runuser", "-u", user, "--", "env", "DISPLAY=" + display->display, "XAUTHORITY=" + xauthority, "sleep", "900"};
        o.hard_timeout = std::chrono::seconds(700);
        process = host.start(o);
    }

    std::string user;
    std::unique_ptr<HostDisplay> display;
    std::string xauthority;
    std::unique_ptr<HostProcess> process;
};

class Fleet : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (chromium().empty()) GTEST_FAIL() << "no chromium on PATH (scripts/install-deps test installs it), nor KIT_CHROMIUM";
        // The kit folder the hosts get: installed with its check, as run-fleet lays it out.
        const RunResult installed = install_kit(kit_, KitSdl::system, /*stripped=*/true);
        ASSERT_EQ(installed.status.code, 0) << installed.out << installed.err;
        // A broken copy: its cube_demo is started with a video driver that does not exist.
        fs::copy(kit_, broken_kit_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::rename(broken_kit_ + "/cube_demo", broken_kit_ + "/cube_demo.real");
        write_file(broken_kit_ + "/cube_demo", "#!/bin/sh\nSDL_VIDEODRIVER=nosuchdriver exec \"$(dirname \"$0\")/cube_demo.real\" \"$@\"\n");
        fs::permissions(broken_kit_ + "/cube_demo", fs::perms::owner_all);
    }

    // scripts/run-fleet on the hosts' inventory, with the kit above; from inside the LAN
    // for hosts of their own.
    // `source`: the checkout whose scripts/run-fleet and fleet/ run.
    RunResult run_fleet(SshHosts& hosts, const TestLan* lan = nullptr, const std::string& source = KIT_SOURCE_DIR)
    {
        ChildOptions o;
        o.argv = {source + "/scripts/run-fleet", "--kit", kit_, "--out", results_, hosts.write_inventory()};
        if (lan) o.argv = lan->inside(o.argv);
        o.cwd = source;
        o.set_env = hosts.ansible_env();
        o.set_env["KIT_BUILD_DIR"] = KIT_BUILD_DIR;
        o.unset_env = {"DISPLAY", "PULSE_SERVER", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "SDL_AUDIO_DRIVER"};
        o.capture_stdout = true;
        o.hard_timeout = std::chrono::seconds(400);
        return run(o);
    }

    nlohmann::json report_of(const std::string& host)
    {
        return nlohmann::json::parse(read_file(results_ + "/hosts/" + host + "/report.json"));
    }

    // The failed checks of a host's report less those a busy machine explains (a tune's
    // dropout: failed_but_for_load), as "id (reason)".
    std::set<std::string> failed_but_for_load_on(const std::string& host)
    {
        KitCheckOutput s;
        const auto report = report_of(host);
        for (const auto& c : report["checks"])
            if (c["result"] == "failed") {
                const std::string id = c["id"].get<std::string>();
                s.failed.insert(id);
                s.why[id] = c["reason"].get<std::string>();
            }
        for (const auto& p : report["programs"])
            if (p["name"] == report_format::kWav && p["dropout"].is_object()) s.dropout = true;
        std::set<std::string> out;
        for (const auto& name : failed_but_for_load(s)) out.insert(name + " (" + s.why[name] + ")");
        return out;
    }
    // A working host that failed only on a dropout under this machine's load: kit-fleet
    // rightly counts it failed, and the test takes that as the machine's, not the fleet's.
    bool dropped_out(const std::string& host)
    {
        if (!fs::is_regular_file(results_ + "/hosts/" + host + "/report.json")) return false;  // (the test says so)
        return report_of(host)["verdict"] == "failed" && failed_but_for_load_on(host).empty();
    }
    // kit-fleet's line for a working host: passed, or failed on a dropout.
    std::string working_line(const std::string& host)
    {
        return (dropped_out(host) ? "FAILED      " : "PASSED      ") + host + ": ";
    }

    TempDir dir_{"kit-fleet-run"};
    std::string kit_ = dir_ / "kit";
    std::string broken_kit_ = dir_ / "broken-kit";
    std::string results_ = dir_ / "results";
};

TEST_F(Fleet, EveryReachedHostsReportComesBackAndThePageShowsTheBrokenAndTheUnreachable)
{
    if (geteuid() != 0) GTEST_SKIP() << "hosts of their own need root (mount, PID and network namespaces)";
    const std::string deb = kit_package_file();
    ASSERT_FALSE(deb.empty()) << "no one package in " << kit_package_folder() << " (the package_build test makes it)";

    TestLan lan;
    std::map<std::string, std::unique_ptr<TestHost>> own;
    for (const char* name : {"good", "broken", "desk", "autodesk", "packaged", "cut", "down"}) {
        TestHost::Options o;
        o.lan = &lan;
        own[name] = std::make_unique<TestHost>(o);
    }
    HostDisplay desktop(*own["desk"], 5);  // the display of a session logged in at the "desk" host
    DeskSession session(*own["autodesk"]);  // the session the "autodesk" host finds by itself
    const PackageList packages_before = own["packaged"]->packages();
    SshHosts hosts(dir_ / "ssh");
    hosts.add("good", *own["good"], true, {{"kit_desktop", "false"}});
    // Looking only for the sessions of an account that has none: a private display, saying why.
    hosts.add("broken", *own["broken"], true, {{"kit_source", broken_kit_}, {"kit_desktop_user", "nobody"}});
    hosts.add("desk", *own["desk"], true, {{"kit_desktop", "true"}, {"kit_desktop_display", desktop.display}});
    // kit_desktop left at its default, auto; kit-check's step takes the session's user itself
    // (as root), whatever Ansible's way of becoming another user (su here).
    hosts.add("autodesk", *own["autodesk"], true, {{"ansible_become_method", "su"}});
    hosts.add("packaged", *own["packaged"], true, {{"kit_package", deb}, {"kit_desktop", "false"}});
    // A kit-check cut short by the playbook's timeout (its SIGTERM): the report it writes
    // for what it had checked comes back, and the host is failed, not lost.
    hosts.add("cut", *own["cut"], true, {{"kit_desktop", "false"}, {"kit_check_timeout", "8"}});
    // A host on the LAN whose SSH server is down, and a name the playbook refuses before
    // connecting anywhere.
    const auto& down = hosts.add("down", *own["down"], false);
    hosts.add("../escape", false);
    for (const auto& h : hosts.hosts()) h->vars["kit_become"] = "false";

    const auto fleet_started = Clock::now();
    const RunResult r = run_fleet(hosts, &lan);
    std::cout << "fleet run on seven hosts of their own: "
              << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - fleet_started).count() << " s\n";
    const std::string transcript = r.out + r.err;
    EXPECT_EQ(r.status.code, 1) << r.status.describe() << "\n" << transcript;
    const std::vector<std::string> working = {"autodesk", "desk", "good", "packaged"};
    for (const auto& host : working) EXPECT_NE(r.out.find(working_line(host)), std::string::npos) << host << ":\n" << transcript;
    EXPECT_NE(r.out.find("FAILED      broken: "), std::string::npos) << transcript;
    EXPECT_NE(r.out.find("FAILED      cut: "), std::string::npos) << transcript;
    EXPECT_NE(r.out.find("UNREACHABLE down: "), std::string::npos) << transcript;
    EXPECT_NE(r.out.find("REFUSED     ../escape"), std::string::npos) << transcript;
    // The run is recorded in the fleet's history, beside the results folder.
    EXPECT_TRUE(fs::is_regular_file(dir_ / "fleet-history.sqlite")) << transcript;
    EXPECT_EQ(r.err.find("this run is not recorded"), std::string::npos) << transcript;

    // Every reached host's whole report folder came back under its name.
    for (const char* host : {"good", "broken", "desk", "autodesk", "packaged"}) {
        for (const char* file : {"index.html", "report.json", "junit.xml", "wav-recording.wav", "fleet-run.json"})
            EXPECT_TRUE(fs::is_regular_file(results_ + "/hosts/" + host + "/" + file)) << host << ": " << file;
    }
    // The id of each failed check of a host's report (the page's columns are by id).
    auto failures_of = [&](const std::string& host) {
        std::set<std::string> out;
        const auto report = report_of(host);
        for (const auto& c : report["checks"])
            if (c["result"] == "failed") out.insert(c["id"].get<std::string>());
        return out;
    };
    for (const auto& host : working) EXPECT_EQ(failed_but_for_load_on(host), std::set<std::string>()) << host;
    for (const char* file : {"index.html", "report.json", "junit.xml", "fleet-run.json"})
        EXPECT_TRUE(fs::is_regular_file(results_ + "/hosts/cut/" + file)) << "cut: " << file;
    const auto cut = report_of("cut");
    EXPECT_EQ(cut["verdict"], "failed");
    ASSERT_TRUE(cut["interrupted"].is_object()) << cut["interrupted"];
    EXPECT_EQ(cut["interrupted"]["signal"], "SIGTERM") << cut["interrupted"];
    const std::string cut_during = "interrupted during " + cut["interrupted"].value("program", "") + " (SIGTERM)";
    const auto cut_record = nlohmann::json::parse(read_file(results_ + "/hosts/cut/fleet-run.json"));
    EXPECT_EQ(cut_record["stage"], "done") << cut_record.dump();
    EXPECT_EQ(cut_record["kit_check_status"], 124) << cut_record.dump() << " (timeout's status for a command it ended)";
    // The packaged host was checked from the package apt installed there, which added
    // it alone, and which is then removed.
    TestHost& packaged = *own["packaged"];
    const auto report_packaged = report_of("packaged");
    EXPECT_EQ(report_packaged["kit"]["folder"], "/usr/lib/media-test-kit");
    EXPECT_EQ(report_packaged["kit"]["probe_library"], "/usr/lib/media-test-kit/check/libkit_probe.so");
    const RunResult status = packaged.run({"dpkg-query", "-W", "-f=${Status} ${Version}", "media-test-kit"});
    EXPECT_EQ(status.out, std::string("install ok installed ") + KIT_VERSION) << status.err;
    const PackageChanges changes = compare(packages_before, packaged.packages());
    std::cout << "packaged host:\n" << changes.describe();
    EXPECT_TRUE(changes.nothing_removed_or_changed()) << changes.describe();
    EXPECT_EQ(changes.added, std::vector<std::string>{"media-test-kit:amd64 " + std::string(KIT_VERSION)}) << changes.describe();
    // Installed, its commands are on the PATH and man finds their pages.
    for (const std::string command : {"kit-check", "kit-fleet"}) {
        const RunResult which = packaged.run({"sh", "-c", "command -v " + command});
        EXPECT_EQ(which.out, "/usr/bin/" + command + "\n");
        const RunResult page = packaged.run({"man", "-w", command});
        EXPECT_EQ(page.out, "/usr/share/man/man1/" + command + ".1.gz\n") << page.err;
    }
    const RunResult removed = packaged.run({"dpkg", "--remove", "media-test-kit"});
    EXPECT_EQ(removed.status.code, 0) << removed.out << removed.err;
    EXPECT_FALSE(packaged.has("media-test-kit"));
    EXPECT_NE(packaged.run({"test", "-e", "/usr/lib/media-test-kit/kit-check"}).status.code, 0);
    EXPECT_EQ(report_of("broken")["verdict"], "failed");
    const std::set<std::string> broken_failures = failures_of("broken");
    ASSERT_FALSE(broken_failures.empty());
    for (const auto& f : broken_failures) EXPECT_EQ(f.rfind("cube.", 0), 0u) << "failed besides the cube: " << f;
    // The desk hosts were checked on their desktops' displays (the autodesk host's as its
    // user, with the session's cookie, which the display requires), the others on private ones.
    auto display_of = [&](const std::string& host) {
        const auto display = report_of(host)["display"];
        return display["name"].get<std::string>() + " (" + display["kind"].get<std::string>() + ")";
    };
    EXPECT_EQ(display_of("desk"), desktop.display + " (given)");
    EXPECT_EQ(display_of("autodesk"), session.display->display + " (given)");
    EXPECT_EQ(report_of("good")["display"]["kind"], "private-xvfb");
    auto run_record = [&](const std::string& host) {
        return nlohmann::json::parse(read_file(results_ + "/hosts/" + host + "/fleet-run.json"));
    };
    EXPECT_EQ(run_record("autodesk")["where"],
              (nlohmann::json{{"on", "desktop"}, {"display", session.display->display}, {"user", session.user}, {"why_private", nullptr}}));
    EXPECT_EQ(run_record("broken")["where"]["on"], "private");
    EXPECT_EQ(run_record("broken")["where"]["why_private"], "no_display");
    EXPECT_EQ(run_record("good")["where"]["why_private"], "chosen");

    // Nothing outside the results folder's hosts/NAME/ folders and the fleet's files.
    for (const auto& e : fs::directory_iterator(results_))
        EXPECT_TRUE(std::set<std::string>({"hosts", "index.html", "junit.xml", "refused.json"}).count(e.path().filename()))
            << e.path();
    for (const auto& e : fs::directory_iterator(results_ + "/hosts"))
        EXPECT_TRUE(std::set<std::string>({"good", "broken", "cut", "desk", "autodesk", "packaged", "down"}).count(e.path().filename()))
            << e.path();
    EXPECT_FALSE(fs::exists(dir_ / "escape"));

    const FleetPage page = render_fleet(results_ + "/index.html", dir_);
    ASSERT_EQ(page.errors, "");
    EXPECT_EQ(page.title, "Fleet check: FAILED");
    // A row for each host that failed (the broken one, the one cut short, and a working
    // host only where a dropout failed it), by name; the hosts that passed by name in
    // their machines' groups, each name leading to that host's report.
    std::vector<std::pair<std::string, std::string>> failed_rows = {{"broken", "failed"}, {"cut", "failed"}};
    std::map<std::string, std::string> passed_links;
    for (const auto& host : working) {
        if (dropped_out(host)) failed_rows.push_back({host, "failed"});
        else passed_links[host] = "hosts/" + host + "/index.html";
    }
    std::sort(failed_rows.begin(), failed_rows.end());
    EXPECT_EQ(page.rows, failed_rows);
    EXPECT_NE(page.text.find("Cut short: kit-check was " + cut_during), std::string::npos) << page.text;
    std::set<std::string> failed_cells, cell_links;
    for (const auto& [check, cell] : page.cells.at("broken")) {
        if (cell.first == "failed") failed_cells.insert(check);
        if (!cell.second.empty()) cell_links.insert(cell.second);  // none for a check it did not make
    }
    EXPECT_EQ(failed_cells, broken_failures);
    EXPECT_EQ(cell_links, std::set<std::string>{"hosts/broken/index.html"});
    std::map<std::string, std::string> grouped;
    for (const auto& g : page.groups) grouped.insert(g.links.begin(), g.links.end());
    EXPECT_EQ(grouped, passed_links);
    EXPECT_EQ(page.display.at("desk"), "given");
    EXPECT_EQ(page.display.at("good"), "private Xvfb");
    ASSERT_EQ(page.unreachable.count("down"), 1u);
    EXPECT_NE(page.unreachable.at("down").find(down.address), std::string::npos) << page.unreachable.at("down");
    EXPECT_EQ(page.refused, std::set<std::string>{"../escape"});
}

// Runs on one host. The first finds the kit damaged on the way (the host's tar is given
// the archive with a byte of a program changed, as a faulty link would): the host fails
// at copying the kit folder, saying that the copy's digest differs. Then three runs that
// pass: the first copies the kit again; the second copies nothing to the host that holds
// the kit already (a program there, its time set back, keeps that time, which a copy
// would restore); the third, after the host's copy lost a program, copies the kit again.
// Each run's results folder for the host is made anew.
TEST_F(Fleet, ASecondRunKeepsTheKitAHostHoldsAndMendsACopyDamagedOnTheWayOrThatLostAProgram)
{
    if (geteuid() != 0) GTEST_SKIP() << "a host of its own needs root (mount, PID and network namespaces)";
    TestLan lan;
    TestHost::Options options;
    options.lan = &lan;
    TestHost host(options);
    SshHosts hosts(dir_ / "ssh");
    hosts.add("again", host, true, {{"kit_become", "false"}, {"kit_desktop", "false"}});
    const std::string copy = "/var/tmp/media-kit";  // the playbook's kit_dir by default, on the host
    // The host's cube_demo's time (seconds since 1970), or its complaint.
    auto time_of_cube = [&] {
        const RunResult r = host.run({"stat", "-c", "%Y", copy + "/cube_demo"}, std::chrono::seconds(10));
        return r.out + r.err;
    };
    write_file(dir_ / "tar", "#!/bin/sh\n"
                             "case \"$1\" in\n"
                             "  -x*) python3 -c 'import sys; d = bytearray(sys.stdin.buffer.read()); i = d.find(b\"#!/\", 512); "
                             "d[i + 3] ^= 1; sys.stdout.buffer.write(d)' | /usr/bin/tar \"$@\" ;;\n"
                             "  *) exec /usr/bin/tar \"$@\" ;;\n"
                             "esac\n");
    ASSERT_EQ(host.run({"install", "-m", "755", host.put(dir_ / "tar"), "/usr/local/bin/tar"}).status.code, 0);
    const RunResult damaged = run_fleet(hosts, &lan);
    EXPECT_EQ(damaged.status.code, 1) << damaged.out << damaged.err;
    const FleetPage page = render_fleet(results_ + "/index.html", dir_);
    ASSERT_EQ(page.why.count("again"), 1u) << page.text;
    EXPECT_EQ(page.why.at("again").rfind("copying the kit folder: ", 0), 0u) << page.why.at("again");
    EXPECT_NE(page.why.at("again").find("differs from the kit sent (its digest there is "), std::string::npos) << page.why.at("again");
    ASSERT_EQ(host.run({"rm", "/usr/local/bin/tar"}).status.code, 0);

    std::string set_back;
    for (int run = 1; run <= 3; ++run) {
        if (run == 2) {
            ASSERT_EQ(host.run({"touch", "-d", "2020-01-01 00:00:00", copy + "/cube_demo"}).status.code, 0);
            set_back = time_of_cube();
        }
        if (run == 3) {
            ASSERT_EQ(host.run({"rm", copy + "/dexterity_test"}).status.code, 0);
            write_file(results_ + "/hosts/again/left-from-before.txt", "an earlier run's file");
        }
        const auto started = Clock::now();
        const RunResult r = run_fleet(hosts, &lan);
        std::cout << "run " << run << " on one host of its own: "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count() << " ms\n";
        const std::string transcript = r.out + r.err;
        ASSERT_TRUE(fs::is_regular_file(results_ + "/hosts/again/report.json"))
            << "run " << run << ": " << transcript << "\nfleet-run.json: " << read_file(results_ + "/hosts/again/fleet-run.json");
        EXPECT_EQ(failed_but_for_load_on("again"), std::set<std::string>()) << "run " << run;
        EXPECT_EQ(r.status.code, dropped_out("again") ? 1 : 0) << "run " << run << ": " << r.status.describe() << "\n" << transcript;
        EXPECT_NE(r.out.find(working_line("again")), std::string::npos) << "run " << run << ": " << transcript;
        EXPECT_EQ(nlohmann::json::parse(read_file(results_ + "/hosts/again/fleet-run.json"))["stage"], "done") << run;
        if (run == 2) {
            EXPECT_EQ(time_of_cube(), set_back) << "the kit was copied again";
        }
    }
    EXPECT_EQ(host.run({"test", "-f", copy + "/dexterity_test"}).status.code, 0) << "the copy that lost a program did not get the kit again";
    EXPECT_NE(time_of_cube(), set_back);
    EXPECT_FALSE(fs::exists(results_ + "/hosts/again/left-from-before.txt")) << "the host's results folder was not made anew";
}

// The spool's disk filling on hosts of their own, at each point of a run, beside the route
// most sites take: Ansible logged in as an ordinary user who becomes root through sudo
// (kit_become at its default). "sudo" takes that route and passes; "full-start" has no
// room for a run at all (kit-start's status 3); "full-mid" fills while kit-check plays
// the tune; "full-report", by the sudo route (kit-check then runs as the user, into the
// user's spool), fills as kit-check starts writing its report. Each full host is on the
// page and in fleet-run.json as full, at its step, not as a restart; none passes.
TEST_F(Fleet, TheSudoRouteAndASpoolThatFillsAtTheStartMidRunOrWhileWritingTheReport)
{
    if (geteuid() != 0) GTEST_SKIP() << "hosts of their own need root (mount, PID and network namespaces)";
    constexpr const char* kRootSpool = "/var/lib/media-test-kit/reports";
    TestLan lan;
    std::map<std::string, std::unique_ptr<TestHost>> own;
    for (const char* name : {"sudo", "full-start", "full-mid", "full-report"}) {
        TestHost::Options o;
        o.lan = &lan;
        own[name] = std::make_unique<TestHost>(o);
    }
    // The user Ansible logs in as, who may become root with sudo and no password.
    for (const char* name : {"sudo", "full-report"}) {
        TestHost& h = *own[name];
        const std::string user = h.normal_user();
        ASSERT_EQ(h.run({"sh", "-c", "echo \"$0 ALL=(ALL:ALL) NOPASSWD: ALL\" >/etc/sudoers.d/kit-test && chmod 440 /etc/sudoers.d/kit-test",
                         user}).status.code, 0);
    }
    const std::string user = own["full-report"]->normal_user();
    const std::string user_spool = "/home/" + user + "/.local/state/media-test-kit/reports";
    // A spool of its own on each full host: 12 KiB (no room for a run), or room for
    // kit-check's whole run until the test fills it.
    auto mount_spool = [](TestHost& h, const std::string& folder, const std::string& size, const std::string& owner) {
        const RunResult r = h.run({"sh", "-c", "mkdir -p \"$0\" && chown \"$2:\" \"$0\" && mount -t tmpfs -o \"size=$1,mode=0755,uid=$(id -u \"$2\")\" kit-spool \"$0\"",
                                   folder, size, owner});
        ASSERT_EQ(r.status.code, 0) << r.err;
    };
    mount_spool(*own["full-start"], kRootSpool, "12k", "root");
    mount_spool(*own["full-mid"], kRootSpool, "64m", "root");
    ASSERT_EQ(own["full-report"]->run({"runuser", "-u", user, "--", "mkdir", "-p", user_spool}).status.code, 0);
    mount_spool(*own["full-report"], user_spool, "64m", user);
    // Filling the disk as kit-check opens a file of its report folder while its progress
    // says it is at a step: a watcher on the host holds each such open (fanotify's
    // permission events) until it has filled the disk, so the fill comes exactly there
    // (the report follows its step within milliseconds: no poll would catch it).
    const char* const kFillAt = R"(import ctypes, glob, os, struct, sys, time
spool, step = sys.argv[1], sys.argv[2]
libc = ctypes.CDLL(None, use_errno=True)
libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int, ctypes.c_char_p]
FAN_CLASS_CONTENT, FAN_OPEN_PERM, FAN_EVENT_ON_CHILD, FAN_ALLOW, AT_FDCWD = 0x4, 0x10000, 0x8000000, 0x1, -100
deadline = time.monotonic() + 600
while not glob.glob(spool + "/*/report") and time.monotonic() < deadline:
    time.sleep(0.02)
report = glob.glob(spool + "/*/report")[0]
watch = libc.fanotify_init(FAN_CLASS_CONTENT, os.O_RDONLY)
if watch < 0 or libc.fanotify_mark(watch, 1, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, report.encode()) != 0:
    sys.exit("fanotify: " + os.strerror(ctypes.get_errno()))
print("watching", report, flush=True)
filled = False
while True:
    events = os.read(watch, 4096)
    at = 0
    while at < len(events):
        length, _, _, _, _, fd, _ = struct.unpack_from("IBBHQii", events, at)
        at += length
        try:
            now = open(os.path.dirname(report) + "/progress").read().strip()
        except OSError:
            now = ""
        if not filled and now == step:
            name = os.readlink("/proc/self/fd/%d" % fd)
            out = os.open(spool + "/.fill", os.O_WRONLY | os.O_CREAT, 0o600)
            try:
                while os.write(out, bytes(1 << 20)):
                    pass
            except OSError:
                pass
            filled = True
            print("filled as it opened", os.path.basename(name), flush=True)
        os.write(watch, struct.pack("iI", fd, FAN_ALLOW))
        os.close(fd)
)";
    write_file(dir_ / "fill-at.py", kFillAt);
    std::vector<std::unique_ptr<HostProcess>> fillers;
    for (const auto& [name, spool, step] : {std::tuple<const char*, std::string, const char*>{"full-mid", kRootSpool, "wav_playback_test"},
                                            {"full-report", user_spool, "noting_the_machine"}}) {
        ChildOptions o;
        o.argv = {"python3", own[name]->put(dir_ / "fill-at.py"), spool, step};
        o.hard_timeout = std::chrono::seconds(600);
        o.capture_stdout = true;
        fillers.push_back(own[name]->start(o));
    }

    SshHosts hosts(dir_ / "ssh");
    for (const auto& [name, h] : own) {
        std::map<std::string, std::string> vars = {{"kit_desktop", "false"}};
        if (name == "sudo" || name == "full-report") vars["ansible_user"] = user;
        else vars["kit_become"] = "false";
        hosts.add(name, *h, true, vars);
    }
    const RunResult r = run_fleet(hosts, &lan);
    const std::string transcript = r.out + r.err;
    for (auto& f : fillers) {
        f->end();
        std::cout << "filler: " << f->child().stdout_text();
    }
    EXPECT_EQ(r.status.code, 1) << transcript;
    EXPECT_NE(r.out.find(working_line("sudo")), std::string::npos) << transcript;
    ASSERT_TRUE(fs::is_regular_file(results_ + "/hosts/sudo/report.json")) << transcript;
    EXPECT_EQ(failed_but_for_load_on("sudo"), std::set<std::string>());
    auto record_of = [&](const std::string& host) {
        return nlohmann::json::parse(read_file(results_ + "/hosts/" + host + "/fleet-run.json"));
    };
    EXPECT_EQ(record_of("sudo")["spool"], "/home/" + user + "/.local/state/media-test-kit/reports") << record_of("sudo").dump();

    const FleetPage page = render_fleet(results_ + "/index.html", dir_);
    ASSERT_EQ(page.errors, "");
    EXPECT_EQ(page.title, "Fleet check: FAILED");
    const std::map<std::string, std::string> full = {
        {"full-start", "the host's report folder is full"},
        {"full-mid", "the host's report folder is full (it filled during wav_playback_test)"},
        {"full-report", "the host's report folder is full (it filled during noting how the machine served the kit)"}};
    for (const auto& [host, why] : full) {
        EXPECT_NE(r.out.find("NO REPORT   " + host + ": " + why + "\n"), std::string::npos) << host << ":\n" << transcript;
        ASSERT_EQ(page.why.count(host), 1u) << host << ":\n" << page.text;
        EXPECT_EQ(page.why.at(host), why);
        const auto record = record_of(host);
        EXPECT_TRUE(record["faults"].contains("spool_full")) << host << ": " << record.dump();
        EXPECT_FALSE(record["faults"].contains("restarted")) << host << ": " << record.dump();
        if (host != "full-start") {
            EXPECT_TRUE(record["kit_check_status"].is_number()) << host << ": the run's status was lost: " << record.dump();
            EXPECT_EQ(record["state"], "ended") << host << ": " << record.dump();
        }
    }
    EXPECT_EQ(record_of("full-start")["stage"], "start");
    EXPECT_EQ(record_of("full-mid")["faults"]["spool_full"]["during"], "wav_playback_test");
    EXPECT_EQ(record_of("full-report")["faults"]["spool_full"]["during"], "noting_the_machine");
    EXPECT_EQ(record_of("full-report")["spool"], user_spool);
}

// The fleet tried on the controller itself, as people first try a playbook: an inventory
// whose one host is localhost over Ansible's local connection, the kit and the results in
// folders whose names hold a space. Here a host of its own
// plays both (scripts/run-fleet runs inside it), made from a root that holds a report an
// earlier run left in root's spool and in a user's (in the host's own layer, from its
// start): the host's spool is empty of them, the run's own report comes back, and no
// earlier report is collected.
TEST_F(Fleet, OverTheLocalConnectionOnAHostMadeFromARootWithReportsInItsSpools)
{
    if (geteuid() != 0) GTEST_SKIP() << "a host of its own needs root (mount and PID namespaces)";
    const std::string layer = dir_ / "layer";
    const std::string id = "9d2e5f4a-1b3c-4d5e-8f6a-7b8c9d0e1f2a";
    for (const std::string spool : {"/var/lib/media-test-kit/reports", "/root/.local/state/media-test-kit/reports"}) {
        const std::string entry = layer + spool + "/" + id;
        fs::create_directories(entry + "/report");
        write_file(entry + "/report/report.json", synthetic_report({}));
        write_file(entry + "/status", "0\n");
        write_file(entry + "/progress", "dexterity_test\n");
    }
    TestHost::Options o;
    o.own_network = true;
    o.seed = layer;
    TestHost host(o);
    const RunResult spools = host.run({"sh", "-c", "ls -A /var/lib/media-test-kit/reports /root/.local/state/media-test-kit/reports 2>&1; true"});
    EXPECT_EQ(spools.out.find(id), std::string::npos) << "the layer's report is in the host's spool:\n" << spools.out;

    ASSERT_EQ(run({"tar", "-C", kit_, "-cf", dir_ / "kit.tar", "."}).status.code, 0);
    write_file(dir_ / "inventory.yml", "all:\n  hosts:\n    localhost:\n      ansible_connection: local\n"
                                       "      ansible_python_interpreter: /usr/bin/python3\n"
                                       "      kit_become: false\n      kit_desktop: false\n");
    ChildOptions fleet;
    // The kit and the results in folders whose names hold a space and letters beyond ASCII.
    fleet.argv = {"sh", "-c", "mkdir -p '/var/tmp/Prüfung kit' && tar -C '/var/tmp/Prüfung kit' -xf \"$0\" && "
                              "exec \"$1\" --kit '/var/tmp/Prüfung kit' --out '/var/tmp/fleet results' \"$2\"",
                  host.put(dir_ / "kit.tar"), std::string(KIT_SOURCE_DIR) + "/scripts/run-fleet", host.put(dir_ / "inventory.yml")};
    fleet.cwd = KIT_SOURCE_DIR;
    fleet.set_env = {{"KIT_BUILD_DIR", KIT_BUILD_DIR}, {"ANSIBLE_HOME", "/var/tmp/ansible"}, {"ANSIBLE_LOCAL_TEMP", "/var/tmp/ansible/tmp"},
                     {"ANSIBLE_NOCOLOR", "1"}};
    fleet.unset_env = {"DISPLAY", "PULSE_SERVER", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "SDL_AUDIO_DRIVER"};
    fleet.capture_stdout = true;
    fleet.hard_timeout = std::chrono::seconds(400);
    const RunResult r = host.run(fleet);
    const std::string transcript = r.out + r.err;
    // The results, in the host's own writes.
    results_ = host.upper() + "/var/tmp/fleet results";
    ASSERT_TRUE(fs::is_regular_file(results_ + "/hosts/localhost/report.json")) << transcript;
    EXPECT_EQ(r.status.code, dropped_out("localhost") ? 1 : 0) << r.status.describe() << "\n" << transcript;
    EXPECT_NE(r.out.find(working_line("localhost")), std::string::npos) << transcript;
    EXPECT_EQ(failed_but_for_load_on("localhost"), std::set<std::string>());
    const auto record = nlohmann::json::parse(read_file(results_ + "/hosts/localhost/fleet-run.json"));
    EXPECT_EQ(record["stage"], "done") << record.dump();
    EXPECT_EQ(record["faults"], nlohmann::json::object()) << record.dump();
    EXPECT_FALSE(fs::exists(results_ + "/earlier")) << transcript;
    EXPECT_EQ(r.out.find("EARLIER"), std::string::npos) << r.out;
}

// A step's stage is the one its task carries, whatever the task is called: the fleet run
// from a checkout whose playbook's tasks and plays all have other names, on two hosts of
// their own that each fail at a step before kit-check, one reaching the host (its kit
// folder cannot be made), the other copying the kit (its kit folder cannot be packed).
TEST_F(Fleet, AStepKeepsItsStageWhateverItsTaskIsCalled)
{
    if (geteuid() != 0) GTEST_SKIP() << "hosts of their own need root (mount, PID and network namespaces)";
    const fs::path checkout = fs::path(dir_ / "renamed checkout");
    for (const char* folder : {"scripts", "fleet"}) {
        fs::create_directories(checkout / folder);
        fs::copy(fs::path(KIT_SOURCE_DIR) / folder, checkout / folder, fs::copy_options::recursive);
    }
    size_t renamed = 0;
    for (const auto& entry : fs::directory_iterator(checkout / "fleet")) {
        if (entry.path().extension() != ".yml") continue;
        std::istringstream in(read_file(entry.path()));
        std::string out;
        const std::regex named(R"(^(\s*(- )?name: ).*$)");
        for (std::string line; std::getline(in, line);) {
            if (std::regex_match(line, named)) line = std::regex_replace(line, named, "$1Step " + std::to_string(++renamed));
            out += line + "\n";
        }
        write_file(entry.path(), out);
    }
    ASSERT_GT(renamed, 20u) << "the playbook's tasks were not found to rename";

    TestLan lan;
    TestHost::Options options;
    options.lan = &lan;
    TestHost unwritable(options), unpackable(options);
    SshHosts hosts(dir_ / "ssh");
    hosts.add("unwritable", unwritable, true, {{"kit_become", "false"}, {"kit_desktop", "false"}, {"kit_dir", "/proc/media-kit"}});
    hosts.add("unpackable", unpackable, true,
              {{"kit_become", "false"}, {"kit_desktop", "false"}, {"kit_source", dir_ / "no kit here"}});
    const RunResult r = run_fleet(hosts, &lan, checkout.string());
    const std::string transcript = r.out + r.err;
    EXPECT_EQ(r.status.code, 1) << transcript;
    for (const auto& [host, stage, words] : {std::tuple<std::string, std::string, std::string>{"unwritable", "reach", "reaching the host"},
                                             {"unpackable", "copy_kit", "copying the kit folder"}}) {
        const std::string file = results_ + "/hosts/" + host + "/fleet-run.json";
        ASSERT_TRUE(fs::is_regular_file(file)) << host << ":\n" << transcript;
        const auto record = nlohmann::json::parse(read_file(file));
        EXPECT_EQ(record.value("version", 0), 2) << record.dump();
        EXPECT_EQ(record.value("stage", ""), stage) << host << ": " << record.dump();
        EXPECT_NE(r.out.find("NO REPORT   " + host + ": " + words + ": "), std::string::npos) << host << ":\n" << r.out;
    }
}

// fleet/kit-start's decisions, each case run with stand-ins on PATH for what it asks the
// host (find-desktop's answer on python3, whether the display answers xdpyinfo and the
// sound server pactl, who Ansible connects as, runuser), a setsid -f whose child takes
// its own session only half a second after setsid has returned (as on a loaded machine:
// the harness ends kit-start's process group as soon as kit-start ends, and a run not
// yet in a session of its own goes with it) and a kit-check that notes how it was
// started and writes a report or not; then fleet/kit-collect on the spool says how that
// run ended, with its report or without.
struct StartCase {
    const char* name;
    const char* mode;            // MODE: auto, given or private
    const char* desktop_user;    // DESKTOP_USER
    const char* display;         // DESKTOP_DISPLAY
    const char* found;           // find-desktop's fields, "|" for each NUL; "" when it fails
    bool display_answers, sound_answers;
    bool writes_report;
    // What it decided:
    const char* where;           // kit-start's "where": on, display, user, why_private
    const char* runs_as;         // the user runuser ran kit-check as ("" for none: as Ansible's)
    const char* args;            // kit-check's arguments after --report and --progress
    const char* xauthority;      // XAUTHORITY as kit-check saw it
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

const StartCase kStartCases[] = {
    {"GivenDesktopWithSound", "given", "", ":5", "", true, true, true,
     R"({"on": "desktop", "display": ":5", "user": "", "why_private": null})", "", "--display :5 --pulse-server default", ""},
    {"GivenDesktopSilent", "given", "", ":5", "", true, false, true,
     R"({"on": "desktop", "display": ":5", "user": "", "why_private": null})", "", "--display :5", ""},
    {"GivenDesktopNotAnswering", "given", "", ":5", "", false, true, true,
     R"({"on": "private", "display": ":5", "user": "", "why_private": "desktop_not_answering"})", "", "", ""},
    {"GivenDesktopOfAnotherUser", "given", "bob", "", "", true, false, true,
     R"({"on": "desktop", "display": ":0", "user": "bob", "why_private": null})", "bob", "--display :0", ""},
    {"FoundSession", "auto", "", "", "true|alice|:7|/home/alice/.Xauthority|", true, true, false,
     R"({"on": "desktop", "display": ":7", "user": "alice", "why_private": null})", "alice", "--display :7 --pulse-server default",
     "/home/alice/.Xauthority"},
    {"FoundSessionNotAnswering", "auto", "", "", "true|alice|:7|/home/alice/.Xauthority|", false, false, true,
     R"({"on": "private", "display": ":7", "user": "alice", "why_private": "desktop_not_answering"})", "", "", ""},
    {"NoSession", "auto", "", "", "false||||no_display|", false, false, true,
     R"({"on": "private", "display": ":0", "user": "", "why_private": "no_display"})", "", "", ""},
    {"SearchFailed", "auto", "", "", "", false, false, false,
     R"({"on": "private", "display": ":0", "user": "", "why_private": "search_failed"})", "", "", ""},
    {"Private", "private", "", "", "", true, true, true,
     R"({"on": "private", "display": ":0", "user": "", "why_private": "chosen"})", "", "", ""},
};

class KitStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(KitStart, DecidesWhereAndAsWhomAndTheSpoolSaysHowItEnded)
{
    const StartCase& c = GetParam();
    TempDir dir("kit-start");
    const std::string bin = dir / "bin", kit = dir / "kit", spool = dir / "spool", log = dir / "log";
    fs::create_directories(bin);
    fs::create_directories(kit);
    auto stub = [](const std::string& path, const std::string& body) {
        write_file(path, "#!/bin/bash\n" + body);
        fs::permissions(path, fs::perms::owner_all);
    };
    std::string fields = c.found;
    std::replace(fields.begin(), fields.end(), '|', '\n');
    // python3 stands in for find-desktop (on standard input); kit-start's JSON writer
    // (python3 -c) is the real one.
    stub(bin + "/python3", std::string("[ \"$1\" != -c ] || exec /usr/bin/python3 \"$@\"\n") +
                               (*c.found ? "cat >/dev/null; printf '%s' \"$FIELDS\" | tr '\\n' '\\0'\n" : "exit 1\n"));
    stub(bin + "/xdpyinfo", c.display_answers ? "exit 0\n" : "exit 1\n");
    stub(bin + "/pactl", c.sound_answers ? "exit 0\n" : "exit 1\n");
    stub(bin + "/id", "case \"$*\" in -un) echo ansible ;; -u) echo 1000 ;; *) echo 1001 ;; esac\n");
    stub(bin + "/runuser", "echo \"$2 $4\" >>\"$LOG/runuser\"; shift 3; exec \"$@\"\n");
    stub(bin + "/setsid", "[ \"$1\" = -f ] || exit 64; shift; (sleep 0.5; exec /usr/bin/setsid \"$@\") &\n");
    // kit-check: its arguments and XAUTHORITY noted, its progress and maybe a report written.
    stub(kit + "/kit-check",
         "echo \"$*\" >\"$LOG/args\"; echo \"${XAUTHORITY:-}\" >\"$LOG/xauthority\"\n"
         "echo wav_playback_test >\"$4\"\n" +
         std::string(c.writes_report ? "mkdir -p \"$2\" && echo '{}' >\"$2/report.json\"\n" : "exit 2\n"));
    write_file(dir / "find-desktop", "(the script)");
    ChildOptions o;
    o.argv = {"bash", "-c", "exec bash \"$0\" <\"$1\"", std::string(KIT_SOURCE_DIR) + "/fleet/kit-start", dir / "find-desktop"};
    o.set_env = {{"PATH", bin + ":" + getenv("PATH")}, {"KIT", kit}, {"MODE", c.mode}, {"DESKTOP_USER", c.desktop_user},
                 {"DESKTOP_DISPLAY", c.display}, {"CONNECTING_USER", "ansible"}, {"TIMEOUT", "30"}, {"KIT_SPOOL", spool},
                 {"LOG", log}, {"FIELDS", fields}};
    o.unset_env = {"XAUTHORITY"};
    fs::create_directories(log);
    o.capture_stdout = true;
    o.hard_timeout = std::chrono::seconds(20);
    const RunResult started = run(o);
    ASSERT_EQ(started.status.code, 0) << started.status.describe() << "\n" << started.out << started.err;
    // One JSON object on one line: the run's id, and where kit-check runs as fields.
    ASSERT_EQ(std::count(started.out.begin(), started.out.end(), '\n'), 1) << started.out;
    const auto said = nlohmann::json::parse(started.out);
    const std::string id = said.at("run_id");
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f-]{36}"))) << started.out;
    EXPECT_EQ(said, (nlohmann::json{{"run_id", id}, {"taken_over", false}, {"spool", spool}, {"where", nlohmann::json::parse(c.where)}}));

    // The run ends by itself; kit-collect waits on its lock, then says how it ended.
    const RunResult collected = run({"bash", std::string(KIT_SOURCE_DIR) + "/fleet/kit-collect", spool, id, "15"},
                                    std::chrono::seconds(20));
    ASSERT_EQ(collected.status.code, 0) << collected.err;
    const auto listed_runs = nlohmann::json::parse(collected.out);
    ASSERT_EQ(listed_runs.at("runs").size(), 1u) << collected.out;
    const auto& the_run = listed_runs["runs"][0];
    EXPECT_EQ(the_run.at("id"), id);
    EXPECT_EQ(the_run.at("state"), "ended");
    EXPECT_EQ(the_run.at("status"), c.writes_report ? 0 : 2);
    EXPECT_EQ(the_run.at("at"), "wav_playback_test");
    EXPECT_TRUE(the_run.at("full_at").is_null());
    write_file(dir / "archive.b64", the_run.at("archive").get<std::string>());
    const RunResult listed = run({"sh", "-c", "base64 -d \"$0\" | tar -tf -", dir / "archive.b64"});
    EXPECT_EQ(listed.out, c.writes_report ? "report.json\nkit-check.log\n" : "kit-check.log\n") << listed.err;

    EXPECT_EQ(read_file(log + "/args"),
              "--report " + spool + "/" + id + "/report --progress " + spool + "/" + id + "/progress" +
                  (*c.args ? " " + std::string(c.args) : "") + "\n");
    EXPECT_EQ(read_file(log + "/xauthority"), std::string(c.xauthority) + "\n");
    // runuser's lines: "USER COMMAND"; the start of kit-check is bash's (the display's and
    // the sound server's checks run as the desktop's user too).
    std::istringstream runuser(fs::exists(log + "/runuser") ? read_file(log + "/runuser") : "");
    std::string started_as;
    for (std::string line; std::getline(runuser, line);)
        if (line.size() > 5 && line.substr(line.size() - 5) == " bash") started_as = line.substr(0, line.size() - 5);
    EXPECT_EQ(started_as, c.runs_as);

    // The controller holds it: the next call removes it, and the spool is empty.
    const RunResult removed = run({"bash", std::string(KIT_SOURCE_DIR) + "/fleet/kit-collect", spool, "", "0", id});
    const auto after = nlohmann::json::parse(removed.out);
    EXPECT_TRUE(after.at("free").is_number_unsigned()) << removed.out << removed.err;
    EXPECT_EQ(after.at("runs"), nlohmann::json::array()) << removed.out;
    EXPECT_FALSE(fs::exists(spool + "/" + id));
}

INSTANTIATE_TEST_SUITE_P(Decisions, KitStart, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase>& i) { return std::string(i.param.name); });

// fleet/kit-unpack, the host's side of the kit's copy: pack-kit's archive on its input,
// unpacked into a folder whose name has a space and non-ASCII letters, empty or holding
// an older copy (a program changed, a file gone), leaves the folder holding the kit; an
// archive damaged on the way (a byte of a program's contents changed, or cut short) is
// refused, saying why, and the folder is not the kit by its digest, so the next run
// copies it again.
TEST(KitUnpack, LeavesTheKitOrRefusesAnArchiveDamagedOnTheWay)
{
    TempDir dir("kit-unpack");
    const std::string kit = dir / "kit";
    fs::create_directories(kit + "/sub dir");
    write_file(kit + "/prog", "#!/bin/sh\necho the kit's program\n");
    fs::permissions(kit + "/prog", fs::perms::owner_all);
    write_file(kit + "/sub dir/file", "data\n");
    fs::create_symlink("prog", kit + "/link");
    const RunResult packed = run({std::string(KIT_SOURCE_DIR) + "/fleet/pack-kit", kit, dir / "kit.tar"});
    ASSERT_EQ(packed.status.code, 0) << packed.err;
    const auto pack = nlohmann::json::parse(packed.out);
    const std::string digest = pack.at("digest").get<std::string>();
    EXPECT_EQ(pack.at("archive"), dir / "kit.tar");
    EXPECT_EQ(read_file(pack.at("paths").get<std::string>()), "./link\n./prog\n./sub dir\n./sub dir/file\n");
    const std::string archive = read_file(dir / "kit.tar");
    std::string flipped = archive;
    const size_t contents = flipped.find("the kit's program");
    ASSERT_NE(contents, std::string::npos);
    flipped[contents] ^= 1;
    const struct {
        const char* name;
        bool older_copy;
        std::string sent;
        int status;
        const char* says;
    } cases[] = {
        {"into an empty folder", false, archive, 0, ""},
        {"over an older copy", true, archive, 0, ""},
        {"a byte changed on the way", false, flipped, 1, "differs from the kit sent (its digest there is "},
        {"cut short on the way", true, archive.substr(0, 1500), 1, "the kit's archive could not be unpacked into "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string to = dir / "on the host/média kit";
        fs::remove_all(dir / "on the host");
        fs::create_directories(to);
        if (c.older_copy) write_file(to + "/prog", "#!/bin/sh\necho an older program\n");
        write_file(dir / "sent.tar", c.sent);
        ChildOptions o;
        o.argv = {"sh", "-c", "exec sh \"$0\" <\"$1\"", std::string(KIT_SOURCE_DIR) + "/fleet/kit-unpack", dir / "sent.tar"};
        o.set_env = {{"KIT", to}, {"DIGEST", digest}, {"DIGEST_SCRIPT", read_file(std::string(KIT_SOURCE_DIR) + "/fleet/kit-digest")}};
        o.capture_stdout = true;
        o.hard_timeout = std::chrono::seconds(20);
        const RunResult r = run(o);
        EXPECT_EQ(r.status.code, c.status) << r.status.describe() << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // What the next run asks the host: whether the folder holds this kit.
        const RunResult held = run({"sh", "-c", "cd \"$0\" && exec \"$1\" <\"$2\"", to, std::string(KIT_SOURCE_DIR) + "/fleet/kit-digest",
                                    dir / "kit.tar.paths"});
        EXPECT_EQ(held.out == digest + "\n", c.status == 0) << held.out << held.err;
        if (c.status == 0) {
            EXPECT_EQ(read_file(to + "/sub dir/file"), "data\n");
        }
    }
}

// fleet/kit-collect on a spool of each kind of run: one still running (its lock held),
// one that ended (its status), one a restart stopped (no status, its lock free); a run
// still running is taken over by kit-start, not started twice, and one that ended is not,
// even while a kit-collect looks at it (its shared lock held); and an id that is not a
// run's never names a folder to remove.
TEST(KitCollect, TellsRunningEndedAndStoppedRunsApartAndRemovesOnlyRunsItHolds)
{
    TempDir dir("kit-collect");
    const std::string spool = dir / "spool";
    // The ended run comes first in the spool, so that kit-start asks about it first.
    const std::string ended = "11111111-1111-4111-8111-111111111111", running = "22222222-2222-4222-8222-222222222222",
                      stopped = "33333333-3333-4333-8333-333333333333";
    for (const auto& id : {running, ended, stopped}) {
        fs::create_directories(spool + "/" + id + "/report");
        write_file(spool + "/" + id + "/lock", "");
        write_file(spool + "/" + id + "/progress", "dexterity_test\n");
    }
    write_file(spool + "/" + ended + "/status", "1\n");
    write_file(spool + "/" + ended + "/report/report.json", "{}");
    fs::create_directories(spool + "/.44444444-4444-4444-8444-444444444444.new");  // one being made
    fs::create_directories(dir / "keep");
    ChildOptions holder;
    holder.argv = {"flock", spool + "/" + running + "/lock", "sleep", "60"};
    holder.hard_timeout = std::chrono::seconds(60);
    Child lock(holder);
    ASSERT_TRUE(wait_until([&] { return run({"flock", "-n", spool + "/" + running + "/lock", "true"}).status.code != 0; },
                           std::chrono::seconds(10), std::chrono::milliseconds(20)));

    const RunResult r = run({"bash", std::string(KIT_SOURCE_DIR) + "/fleet/kit-collect", spool, running, "1", "../keep", "not-an-id"},
                            std::chrono::seconds(20));
    ASSERT_EQ(r.status.code, 0) << r.err;
    // Each run's id, state, status, what it was at, and whether its archive came (a
    // running run's report is never sent), in the spool's order.
    const auto listed = nlohmann::json::parse(r.out);
    std::vector<std::string> runs;
    for (const auto& one : listed.at("runs"))
        runs.push_back(one.at("id").get<std::string>() + " " + one.at("state").get<std::string>() + " " + one.at("status").dump() +
                       " " + one.at("at").get<std::string>() + " " + (one.at("archive").is_string() ? "archive" : "none"));
    EXPECT_EQ(runs, (std::vector<std::string>{ended + " ended 1 dexterity_test archive", running + " running null dexterity_test none",
                                               stopped + " stopped null dexterity_test archive"}))
        << r.out;
    EXPECT_TRUE(fs::exists(dir / "keep"));

    std::string me = run({"id", "-un"}).out;
    me.pop_back();
    ChildOptions start;
    start.argv = {"bash", "-c", "exec bash \"$0\" </dev/null", std::string(KIT_SOURCE_DIR) + "/fleet/kit-start"};
    start.set_env = {{"KIT", dir / "no-kit"}, {"MODE", "private"}, {"DESKTOP_USER", ""}, {"DESKTOP_DISPLAY", ""},
                     {"CONNECTING_USER", me}, {"TIMEOUT", "30"}, {"KIT_SPOOL", spool}};
    start.capture_stdout = true;
    ChildOptions looker;
    looker.argv = {"flock", "-s", spool + "/" + ended + "/lock", "sleep", "60"};
    looker.hard_timeout = std::chrono::seconds(60);
    Child look(looker);
    ASSERT_TRUE(wait_until([&] { return run({"flock", "-n", spool + "/" + ended + "/lock", "true"}).status.code != 0; },
                           std::chrono::seconds(10), std::chrono::milliseconds(20)));
    const RunResult again = run(start);
    EXPECT_EQ(again.status.code, 0) << again.err;
    const auto taken = nlohmann::json::parse(again.out);
    EXPECT_EQ(taken.at("run_id"), running) << again.out;
    EXPECT_EQ(taken.at("taken_over"), true) << again.out;
}

// fleet/kit-start and fleet/kit-collect on a spool whose disk fills (a tmpfs of its own,
// in a mount namespace of the case's): at the start, kit-start says so and ends with
// its status 3, leaving nothing in the spool; later, with a stand-in kit-check that
// fills the disk at a step of its run and leaves its files as the disk left them, the
// run still gets its status, and kit-collect says the disk was full at that step. As
// root and as a user (the run's spool then that user's).
struct FullCase {
    const char* name;
    int size_kib;              // the spool's tmpfs
    const char* user;          // "": as root
    const char* fills_during;  // the step kit-check's progress says when it fills the disk ("": it is not reached)
    bool writes_report_json;   // a whole report.json before the file that fills the disk
};
void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

const FullCase kFullCases[] = {
    {"AtTheStart", 12, "", "", false},
    {"AtTheStartAsAUser", 12, "nobody", "", false},
    {"MidRun", 256, "", "wav_playback_test", false},
    {"MidRunAsAUser", 256, "nobody", "wav_playback_test", false},
    {"WhileWritingTheReport", 256, "", "noting_the_machine", true},
};

class KitStartOnAFullDisk : public ::testing::TestWithParam<FullCase> {};

TEST_P(KitStartOnAFullDisk, SaysTheSpoolIsFullWithTheStepItFilledAt)
{
    if (geteuid() != 0) GTEST_SKIP() << "a tmpfs of the test's own needs root (a mount namespace)";
    const FullCase& c = GetParam();
    TempDir dir("kit-start-full");
    const std::string kit = dir / "kit", spool = dir / "spool";
    fs::create_directories(kit);
    fs::create_directories(spool);
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    // kit-check: its progress at the step, then a file that takes the disk's last block,
    // left as far as it got; the next step's progress cannot be written; status 2.
    write_file(kit + "/kit-check", std::string("#!/bin/bash\n") +
                                       "echo '" + c.fills_during + "' >\"$4\"\nmkdir -p \"$2\"\n" +
                                       (c.writes_report_json ? "echo '{}' >\"$2/report.json\"\n" : "") +
                                       "head -c 16M /dev/zero >\"$2/junit.xml\" 2>/dev/null\n"
                                       "echo dexterity_test >\"$4.part\" && mv \"$4.part\" \"$4\"\nexit 2\n");
    fs::permissions(kit + "/kit-check", fs::perms::all);
    fs::permissions(kit, fs::perms::all);
    std::string owner = "0";
    if (*c.user) owner = std::to_string(getpwnam(c.user)->pw_uid);
    // In the case's mount namespace: the tmpfs, kit-start, then kit-collect on its run.
    ChildOptions o;
    o.argv = {"unshare", "--mount", "--propagation", "private", "--", "bash", "-c",
              "mount -t tmpfs -o \"size=$2k,uid=$3,mode=0755\" kit-full-spool \"$1\" || exit 99\n"
              "out=$(bash \"$4/fleet/kit-start\" </dev/null); status=$?\n"
              "printf '%s\\nkit-start: %s\\n' \"$out\" \"$status\"\n"
              "id=$(printf '%s\\n' \"$out\" | python3 -c 'import json, sys; print(json.load(sys.stdin).get(\"run_id\", \"\"))')\n"
              "[ -z \"$id\" ] || bash \"$4/fleet/kit-collect\" \"$1\" \"$id\" 15\n"
              "echo listed:; ls -A \"$1\"\n",
              "full-case", spool, std::to_string(c.size_kib), owner, KIT_SOURCE_DIR};
    o.set_env = {{"KIT", kit}, {"MODE", "private"}, {"DESKTOP_USER", ""}, {"DESKTOP_DISPLAY", ""},
                 {"CONNECTING_USER", *c.user ? c.user : "root"}, {"TIMEOUT", "30"}, {"KIT_SPOOL", spool}};
    o.capture_stdout = true;
    o.hard_timeout = std::chrono::seconds(40);
    const RunResult r = run(o);
    ASSERT_EQ(r.status.code, 0) << r.status.describe() << "\n" << r.out << r.err;
    // Its lines: kit-start's object, its status, kit-collect's object, the spool's files.
    std::vector<std::string> lines;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    const nlohmann::json where = {{"on", "private"}, {"display", ":0"}, {"user", ""}, {"why_private", "chosen"}};
    if (!*c.fills_during) {
        ASSERT_EQ(lines.size(), 3u) << r.out << r.err;
        EXPECT_EQ(nlohmann::json::parse(lines[0]), (nlohmann::json{{"fault", "spool_full"}, {"spool", spool}, {"where", where}}));
        EXPECT_EQ(lines[1], "kit-start: 3");
        EXPECT_EQ(lines[2], "listed:");
        return;
    }
    ASSERT_EQ(lines.size(), 5u) << r.out << r.err;
    const std::string id = nlohmann::json::parse(lines[0]).at("run_id");
    EXPECT_EQ(lines[1], "kit-start: 0");
    const auto collected = nlohmann::json::parse(lines[2]);
    ASSERT_EQ(collected.at("runs").size(), 1u) << lines[2];
    const auto& the_run = collected["runs"][0];
    EXPECT_EQ(the_run.at("id"), id);
    EXPECT_EQ(the_run.at("state"), "ended");
    EXPECT_EQ(the_run.at("status"), 2);
    EXPECT_EQ(the_run.at("at"), c.fills_during);
    EXPECT_EQ(the_run.at("full_at"), c.fills_during);
    EXPECT_TRUE(the_run.at("archive").is_string());
    // The run's folder is listed, and nothing of a run being made.
    EXPECT_EQ(lines[3], "listed:");
    EXPECT_EQ(lines[4], id);
}

INSTANTIATE_TEST_SUITE_P(Steps, KitStartOnAFullDisk, ::testing::ValuesIn(kFullCases),
                         [](const ::testing::TestParamInfo<FullCase>& i) { return std::string(i.param.name); });

// A host whose SSH server dies as the playbook's second step begins: the first step's
// `id -un` arms it, and the next command that reaches the host through the login shell
// (the second step's first) ends every sshd of the host's own PID namespace instead of
// running: the first step's answer has come back whole, and every later step finds no
// server. Each SSH command goes through the login shell, so the cut falls on that step
// however fast it runs.
const char* const kArmTheCut = R"sh(#!/bin/bash
/usr/bin/id "$@"
status=$?
[ "$*" = -un ] && mkdir -p /run/kit-ssh-cut
exit $status
)sh";
const char* const kShellThatCuts = R"sh(#!/bin/bash
if [ -d /run/kit-ssh-cut ]; then
  for p in /proc/[0-9]*; do [ "$(cat "$p/comm" 2>/dev/null)" = sshd ] && kill -KILL "${p#/proc/}"; done
  exit 255
fi
exec /bin/bash "$@"
)sh";

// Two runs on three hosts of their own. "spooled" holds a report an earlier run left in
// its spool (as a run whose connection did not come back would): in the first run the
// results folder cannot take it (its place there is a file), so it stays on the host,
// while the host's own run comes back; the second run collects it into earlier/ and only
// then is it gone from the host; it is on the page once, beside a run of an earlier day
// that a restart stopped, which says so. "lost" and "lost-later" lose
// their SSH server as their second step begins: copying the kit for "lost", starting
// kit-check for "lost-later", which holds the kit already (a step unreachable takes the
// host out of the play). Each is on the page at that step, then unreachable, and the
// counts hold them.
TEST_F(Fleet, AReportAnEarlierRunLeftComesBackOnceAndAHostLostAfterItsFirstStepIsOnThePage)
{
    if (geteuid() != 0) GTEST_SKIP() << "hosts of their own need root (mount, PID and network namespaces)";
    TestLan lan;
    TestHost::Options options;
    options.lan = &lan;
    TestHost spooled(options), lost(options), lost_later(options);
    const std::string id = "5f0c3e2a-8b1d-4e6f-9a2b-3c4d5e6f7a8b";
    const std::string entry = "/var/lib/media-test-kit/reports/" + id;
    write_file(dir_ / "earlier.json", synthetic_report({}));
    ASSERT_EQ(spooled.run({"mkdir", "-p", entry + "/report"}).status.code, 0);
    ASSERT_EQ(spooled.run({"cp", spooled.put(dir_ / "earlier.json"), entry + "/report/report.json"}).status.code, 0);
    ASSERT_EQ(spooled.run({"sh", "-c", "echo 0 >" + entry + "/status && echo dexterity_test >" + entry + "/progress"}).status.code, 0);
    // And a run a restart of the host stopped (its lock free, no status) while it was at
    // wav_playback_test.
    const std::string stopped = "6a1d4f3b-9c2e-4f7a-8b3c-4d5e6f7a8b9c";
    const std::string stopped_entry = "/var/lib/media-test-kit/reports/" + stopped;
    ASSERT_EQ(spooled.run({"sh", "-c", "mkdir -p " + stopped_entry + " && : >" + stopped_entry + "/lock && echo wav_playback_test >" +
                                           stopped_entry + "/progress"})
                  .status.code,
              0);
    write_file(dir_ / "id", kArmTheCut);
    write_file(dir_ / "cut-shell", kShellThatCuts);
    for (TestHost* h : {&lost, &lost_later}) {
        ASSERT_EQ(h->run({"install", "-m", "755", h->put(dir_ / "id"), "/usr/local/bin/id"}).status.code, 0);
        ASSERT_EQ(h->run({"install", "-m", "755", h->put(dir_ / "cut-shell"), "/usr/local/bin/cut-shell"}).status.code, 0);
        ASSERT_EQ(h->run({"usermod", "-s", "/usr/local/bin/cut-shell", "root"}).status.code, 0);
    }
    // The kit where the playbook puts it, as a run before this one left it.
    ASSERT_EQ(run({"tar", "-C", kit_, "-cf", dir_ / "kit.tar", "."}).status.code, 0);
    ASSERT_EQ(lost_later.run({"sh", "-c", "mkdir -p /var/tmp/media-kit && tar -C /var/tmp/media-kit -xf " + lost_later.put(dir_ / "kit.tar")})
                  .status.code,
              0);
    SshHosts hosts(dir_ / "ssh");
    for (const auto& [name, h] : {std::pair<const char*, TestHost*>{"spooled", &spooled}, {"lost", &lost}, {"lost-later", &lost_later}})
        hosts.add(name, *h, true, {{"kit_become", "false"}, {"kit_desktop", "false"}});
    fs::create_directories(results_ + "/earlier");
    write_file(results_ + "/earlier/spooled", "not a folder: the earlier report cannot be written here");

    for (int round = 1; round <= 2; ++round) {
        if (round == 2) fs::remove(results_ + "/earlier/spooled");
        const auto started = Clock::now();
        const RunResult r = run_fleet(hosts, &lan);
        std::cout << "run " << round << " on two hosts of their own: "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count() << " ms\n";
        const std::string transcript = r.out + r.err;
        EXPECT_EQ(r.status.code, 1) << transcript;
        ASSERT_TRUE(fs::is_regular_file(results_ + "/hosts/spooled/report.json")) << round << ": " << transcript;
        EXPECT_NE(r.out.find(working_line("spooled")), std::string::npos) << round << ": " << transcript;
        const auto record = nlohmann::json::parse(read_file(results_ + "/hosts/spooled/fleet-run.json"));
        EXPECT_NE(record.value("report_id", ""), id) << record.dump();
        const bool on_host = spooled.run({"test", "-e", entry}).status.code == 0;
        const std::string earlier = results_ + "/earlier/spooled/" + id;
        if (round == 1) {
            EXPECT_TRUE(on_host) << "removed from the host though the controller could not hold it";
            EXPECT_EQ(spooled.run({"test", "-e", stopped_entry}).status.code, 0) << "the stopped run went without being held";
            EXPECT_FALSE(fs::exists(earlier));
            EXPECT_EQ(r.out.find("EARLIER"), std::string::npos) << r.out;
        } else {
            EXPECT_FALSE(on_host) << "still on the host after it was collected";
            EXPECT_TRUE(fs::is_regular_file(earlier + "/report.json"));
            EXPECT_EQ(record["faults"]["earlier_reports"].value("ids", nlohmann::json::array()), nlohmann::json::array({id, stopped}))
                << record.dump();
            EXPECT_NE(r.out.find("EARLIER     spooled: a report an earlier run left (" + id + "): passed\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("EARLIER     spooled: a report an earlier run left (" + stopped +
                                 "): no report: cut short: the host restarted during wav_playback_test\n"),
                      std::string::npos)
                << r.out;
        }
        // Nothing else left in the spool: this run's report came back and went.
        const RunResult left = spooled.run({"sh", "-c", "ls -A /var/lib/media-test-kit/reports"});
        EXPECT_EQ(left.out, round == 1 ? id + "\n" + stopped + "\n" : "") << left.err;

        // The lost hosts: on the page at the step after the first, then, their server
        // gone, at the first.
        const FleetPage page = render_fleet(results_ + "/index.html", dir_);
        ASSERT_EQ(page.errors, "");
        for (const auto& [name, stage, stage_id] : {std::tuple<std::string, std::string, std::string>{"lost", "copying the kit folder", "copy_kit"},
                                                    {"lost-later", "running kit-check", "start"}}) {
            ASSERT_TRUE(fs::is_regular_file(results_ + "/hosts/" + name + "/fleet-run.json")) << name << ": " << transcript;
            const auto lost_record = nlohmann::json::parse(read_file(results_ + "/hosts/" + name + "/fleet-run.json"));
            EXPECT_EQ(lost_record["stage"], round == 1 ? stage_id : "reach") << lost_record.dump();
            if (round == 1 && name == "lost" && page.why.count(name)) {
                // The copy's module may say it failed to connect, rather than that the
                // host is unreachable.
                EXPECT_EQ(page.why.at(name).rfind(stage + ": ", 0), 0u) << page.why.at(name);
            } else {
                ASSERT_EQ(page.unreachable.count(name), 1u) << name << ":\n" << page.text;
                if (round == 1) {
                    EXPECT_EQ(page.unreachable.at(name).rfind("the connection was lost while " + stage + ": ", 0), 0u)
                        << page.unreachable.at(name);
                }
            }
        }
        EXPECT_NE(page.counts.find("3 hosts: "), std::string::npos) << page.counts;
        size_t listed = 0;
        for (auto at = page.text.find(id); at != std::string::npos; at = page.text.find(id, at + 1)) ++listed;
        EXPECT_EQ(listed, round == 1 ? 0u : 1u) << page.text;
    }
}

// Hosts of their own, as the fleet tests use them: each answers on its LAN address with
// a host key of its own (not this machine's, nor the other host's), its normal user
// exists there only, and it has a route to the LAN alone, so nothing it sends can leave;
// the LAN's addresses are nobody's on this machine.
TEST(HostsOfTheirOwn, AnswerOnTheLanWithTheirOwnKeysAndUsersAndReachNothingBeyondIt)
{
    if (geteuid() != 0) GTEST_SKIP() << "hosts of their own need root (mount, PID and network namespaces)";
    TestLan lan;
    TestHost::Options o;
    o.lan = &lan;
    TestHost a(o), b(o);
    const std::string user = a.normal_user();
    TempDir dir("kit-own-hosts");
    const RunResult keygen = run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir / "client"});
    ASSERT_EQ(keygen.status.code, 0) << keygen.err;
    const std::string client = read_file(dir / "client.pub");
    const std::string key_a = a.start_ssh(client), key_b = b.start_ssh(client);
    EXPECT_EQ(a.address(), std::string(kLanPrefix) + ".2");
    EXPECT_EQ(b.address(), std::string(kLanPrefix) + ".3");
    EXPECT_NE(key_a, key_b);
    const std::string machine_key = "/etc/ssh/ssh_host_ed25519_key.pub";
    if (fs::exists(machine_key)) {
        EXPECT_EQ(read_file(machine_key).find(key_a.substr(key_a.find(' ') + 1)), std::string::npos) << "the host has this machine's key";
    }
    // From the LAN (where the controller runs), each host's SSH server shows its own key,
    // and takes the client key as the host's normal user.
    for (TestHost* h : {&a, &b}) {
        ChildOptions scan;
        scan.argv = lan.inside({"ssh-keyscan", "-T", "10", "-t", "ed25519", h->address()});
        scan.capture_stdout = true;
        scan.hard_timeout = std::chrono::seconds(20);
        const RunResult r = run(scan);
        EXPECT_EQ(r.out, h->address() + " " + (h == &a ? key_a : key_b) + "\n") << r.err;
    }
    write_file(dir / "known_hosts", a.address() + " " + key_a + "\n");
    ChildOptions login;
    login.argv = lan.inside({"ssh", "-F", "/dev/null", "-i", dir / "client", "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes",
                             "-o", "UserKnownHostsFile=" + (dir / "known_hosts"), user + "@" + a.address(), "id", "-un"});
    login.capture_stdout = true;
    login.hard_timeout = std::chrono::seconds(30);
    const RunResult id = run(login);
    EXPECT_EQ(id.out, user + "\n") << id.status.describe() << " " << id.err;
    EXPECT_EQ(getpwnam(user.c_str()), nullptr) << user << " exists on this machine";
    // The host's routes: the LAN alone.
    const RunResult routes = a.run({"ip", "-4", "route", "show", "table", "all", "type", "unicast"});
    EXPECT_EQ(routes.out, std::string(kLanPrefix) + ".0/24 dev eth0 proto kernel scope link src " + a.address() + " \n") << routes.err;
    const RunResult out = a.run({"ip", "route", "get", "192.0.2.1"});
    EXPECT_NE(out.status.code, 0) << out.out;
    EXPECT_NE(out.err.find("Network is unreachable"), std::string::npos) << out.err;
    const RunResult here = run({"ip", "-4", "-o", "addr", "show"});
    EXPECT_EQ(here.out.find(std::string(" ") + kLanPrefix + "."), std::string::npos) << here.out;
}

// The fleet by each route on each kind of desktop, each a host of its own on the test's
// LAN: one host gets the kit folder and lacks packages of the check's (weston, which
// nothing else needs, and on the bare host a sound server: its apt cache holds them, as
// the LAN reaches no archive), one gets the kit's package. Both pass, on the host's own
// sound server's kind, and their package lists differ from before only by what the run
// installed, the desktop's sound stack kept. On the PipeWire desktop (Debian 12's default
// stack: no pulseaudio) a third host holds a package that conflicts with the missing one,
// so that apt would have to remove it: that host fails at the install step with
// install-deps' reason on its row, nothing removed, and the others go on.
struct DesktopCase {
    const char* name;
    HostSound sound;
    std::vector<std::string> folder_fetch;   // into the folder host's apt cache
    std::set<std::string> folder_adds;       // what the folder route installs, exactly
    std::set<std::string> package_adds;      // and the package route
    std::vector<std::string> kept;           // the desktop's sound stack, there after each
    const char* absent;                      // the sound server it does not have, nor gets
    const char* software;                    // kit-check's private server: report.json's sound.software
    bool with_blocked_host;
};
void PrintTo(const DesktopCase& c, std::ostream* os) { *os << c.name; }

const DesktopCase kDesktops[] = {
    {"PipeWireDesktop", HostSound::pipewire_desktop, {"weston"}, {"weston"}, {"media-test-kit"},
     {kTestDesktopPackage, "pipewire-audio", "pipewire-alsa", "pipewire-pulse"}, "pulseaudio", "PipeWire", true},
    {"PulseAudioDesktop", HostSound::pulseaudio_desktop, {"weston"}, {"weston"}, {"media-test-kit"},
     {kTestDesktopPackage, "pulseaudio"}, "pipewire-pulse", "PulseAudio", false},
    {"BareHost", HostSound::bare, {"weston", "pulseaudio"}, {"weston", "pulseaudio"}, {"media-test-kit", "pulseaudio"},
     {}, "pipewire-pulse", "PulseAudio", false},
};

class FleetOnDesktops : public Fleet, public ::testing::WithParamInterface<DesktopCase> {};

TEST_P(FleetOnDesktops, EachRouteAddsOnlyWhatItInstallsAndPassesAndARemovalFailsItsHostAlone)
{
    if (geteuid() != 0) GTEST_SKIP() << "hosts of their own need root (mount, PID and network namespaces)";
    const DesktopCase& c = GetParam();
    const std::string deb = kit_package_file();
    ASSERT_FALSE(deb.empty()) << "no one package in " << kit_package_folder() << " (the package_build test makes it)";
    constexpr const char* kMissing = "weston";            // in the check's set; nothing else needs it
    constexpr const char* kBlocker = "kit-test-blocker";  // Conflicts: weston
    TestLan lan;
    auto desktop = [&](std::vector<std::string> remove, std::vector<std::string> fetch) {
        TestHost::Options o;
        o.sound = c.sound;
        o.lan = &lan;
        o.remove = std::move(remove);
        o.fetch = std::move(fetch);
        return std::make_unique<TestHost>(o);
    };
    const auto started = Clock::now();
    std::map<std::string, std::unique_ptr<TestHost>> own;
    own["folder"] = desktop({kMissing}, c.folder_fetch);
    own["package"] = desktop({}, {deb});
    if (c.with_blocked_host) {
        own["blocked"] = desktop({kMissing}, {kMissing});
        own["blocked"]->install_file(make_test_package(dir_.path(), kBlocker, {{"Conflicts", kMissing}}));
    }
    std::cout << own.size() << " hosts (" << host_sound_name(c.sound) << ") set up in "
              << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count() << " s\n";
    std::map<std::string, PackageList> before;
    for (const auto& [name, host] : own) before[name] = host->packages();

    SshHosts hosts(dir_ / "ssh");
    for (const auto& [name, host] : own) {
        std::map<std::string, std::string> vars = {{"kit_become", "false"}, {"kit_desktop", "false"}};
        if (name == "package") vars["kit_package"] = deb;
        hosts.add(name, *host, true, vars);
    }
    const auto fleet_started = Clock::now();
    const RunResult r = run_fleet(hosts, &lan);
    std::cout << "fleet run: " << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - fleet_started).count()
              << " s\n";
    const std::string transcript = r.out + r.err;
    EXPECT_EQ(r.status.code, c.with_blocked_host || dropped_out("folder") || dropped_out("package") ? 1 : 0)
        << r.status.describe() << "\n" << transcript;

    auto names = [](const std::vector<std::string>& entries) {
        std::set<std::string> out;
        for (const auto& e : entries) out.insert(e.substr(0, e.find_first_of(": ")));
        return out;
    };
    const std::map<std::string, std::set<std::string>> adds = {
        {"folder", c.folder_adds}, {"package", c.package_adds}, {"blocked", {}}};
    for (const auto& [name, host] : own) {
        const PackageChanges changes = compare(before[name], host->packages());
        std::cout << host_sound_name(c.sound) << ", " << name << " host, the fleet's package list difference:\n"
                  << changes.describe();
        EXPECT_TRUE(changes.nothing_removed_or_changed()) << name << ":\n" << changes.describe();
        EXPECT_EQ(names(changes.added), adds.at(name)) << name << ":\n" << changes.describe();
        for (const auto& kept : c.kept) EXPECT_TRUE(host->has(kept)) << name << ": " << kept;
        EXPECT_FALSE(host->has(c.absent)) << name << ": " << c.absent;
    }

    // The two reached their checks and passed, on the private server kit-check started.
    for (const std::string host : {"folder", "package"}) {
        EXPECT_NE(r.out.find(working_line(host)), std::string::npos) << host << ":\n" << transcript;
        ASSERT_TRUE(fs::is_regular_file(results_ + "/hosts/" + host + "/report.json")) << host << ":\n" << transcript;
        EXPECT_EQ(failed_but_for_load_on(host), std::set<std::string>()) << host;
        const auto sound = report_of(host)["sound"];
        EXPECT_EQ(sound.value("kind", ""), "private-null-sink") << host << ": " << sound.dump();
        EXPECT_EQ(sound["software"], c.software) << host << ": " << sound.dump();
    }
    EXPECT_EQ(report_of("package")["kit"]["folder"], "/usr/lib/media-test-kit");
    const FleetPage page = render_fleet(results_ + "/index.html", dir_);
    ASSERT_EQ(page.errors, "");
    if (c.with_blocked_host) {
        const std::string reason = "installing the packages the check needs: non-zero return code: "
                                   "install-deps: installing weston would remove kit-test-blocker "
                                   "(kit-test-blocker conflicts with weston); nothing was changed";
        EXPECT_NE(r.out.find("NO REPORT   blocked: " + reason + "\n"), std::string::npos) << transcript;
        EXPECT_FALSE(fs::exists(results_ + "/hosts/blocked/report.json"));
        ASSERT_EQ(page.why.count("blocked"), 1u) << page.text;
        EXPECT_EQ(page.why.at("blocked"), reason);
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, FleetOnDesktops, ::testing::ValuesIn(kDesktops),
                         [](const ::testing::TestParamInfo<DesktopCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace test_support
