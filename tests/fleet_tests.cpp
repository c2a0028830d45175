// The fleet command for real: scripts/run-fleet runs the playbook with ansible-core
// against several hosts at once, each a real SSH server of the test's own on its own
// loopback address (keys made here, their host key in the known_hosts the inventory
// names), and kit-fleet makes the page. A working host, a host whose kit is broken, a
// host checked on its "desktop" display (an Xvfb of the test's, as a logged-in session's
// display would be), a host that finds a user's desktop session by itself (an Xvfb that
// takes only its cookie, and a stand-in for the session's processes run as a user of the
// test's own), a host that gets the kit's Debian package with apt instead of the kit
// folder (installed on this machine, then, and removed after), a host whose kit-check
// the playbook's timeout cuts short, a host whose SSH server is down and an inventory
// name that could leave the results folder. Every reached host's report comes back (the
// one cut short too); the broken host's failures, the unreachable host and the refused
// name show on the page, opened in headless Chromium.
// And runs again on a host that holds the kit: nothing copied unless its copy changed.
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

#include "browser.h"
#include "child.h"
#include "kit_package.h"
#include "ssh_hosts.h"
#include "test_launch.h"
#include "wait.h"
#include "xserver.h"

namespace kit {
namespace {

namespace fs = std::filesystem;

// A user account of the test's own, as a person logged in at a desk has (a uid among the
// user accounts, a login shell), removed with the object. Only one test on the machine
// may have a desktop session standing in at a time: the playbook on another test's hosts
// would find it too. So the account is held under a lock file that other runs of this
// test wait on.
class DeskUser {
public:
    static constexpr const char* kName = "kit-fleet-desk";
    static constexpr auto kLockWait = std::chrono::seconds(240);

    DeskUser()
    {
        lock_ = open("/tmp/kit-fleet-desk.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_ < 0) throw std::runtime_error("cannot open /tmp/kit-fleet-desk.lock");
        if (!wait_until([&] { return flock(lock_, LOCK_EX | LOCK_NB) == 0; }, kLockWait, std::chrono::milliseconds(200)))
            throw std::runtime_error("another fleet test held its desk user for 240 s");
        if (!getpwnam(kName)) {  // left by a run that was killed: reused
            const RunResult r = run({"useradd", "--no-create-home", "--user-group", "--shell", "/bin/bash", kName});
            if (r.status.code != 0) throw std::runtime_error("useradd " + std::string(kName) + " failed: " + r.err);
        }
        const passwd* pw = getpwnam(kName);
        if (!pw) throw std::runtime_error(std::string("no account ") + kName + " after useradd");
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    ~DeskUser()
    {
        run({"userdel", kName});
        close(lock_);
    }
    DeskUser(const DeskUser&) = delete;
    DeskUser& operator=(const DeskUser&) = delete;

    uid_t uid = 0;
    gid_t gid = 0;

private:
    int lock_ = -1;
};

// A logged-in desktop as the playbook sees one: an X server that takes only clients with
// its cookie, the cookie in an XAUTHORITY file of the user's, and a process of the user
// with DISPLAY and XAUTHORITY in its environment (standing in for the session's shell,
// panel and programs).
struct DeskSession {
    DeskSession(const DeskUser& user, const std::string& dir)
    {
        const std::string cookie = run({"mcookie"}).out.substr(0, 32);
        if (cookie.size() != 32) throw std::runtime_error("mcookie gave no cookie");
        // The server's file names any display number: the one it takes is known only once it runs.
        fs::create_directories(dir + "/home");
        const std::string server_auth = dir + "/server.auth";
        xauth(server_auth, ":0", cookie);
        xserver = std::make_unique<XServer>(1024, 768, 24, std::vector<std::string>{"-auth", server_auth});
        xauthority = dir + "/home/Xauthority";
        xauth(xauthority, xserver->display(), cookie);
        fs::permissions(xauthority, fs::perms::owner_read | fs::perms::owner_write);
        for (const std::string& p : {dir + "/home", xauthority})
            if (chown(p.c_str(), user.uid, user.gid) != 0) throw std::runtime_error("cannot give " + p + " to the desk user");
        ChildOptions o;
        o.argv = {"setpriv", "--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
                  "--clear-groups", "sleep", "900"};
        o.set_env = {{"DISPLAY", xserver->display()}, {"XAUTHORITY", xauthority}};
        o.hard_timeout = std::chrono::seconds(700);
        process = std::make_unique<Child>(o);
    }

    static void xauth(const std::string& file, const std::string& display, const std::string& cookie)
    {
        const RunResult r = run({"xauth", "-q", "-f", file, "add", display, ".", cookie});
        if (r.status.code != 0) throw std::runtime_error("xauth add failed: " + r.err);
    }

    std::unique_ptr<XServer> xserver;
    std::string xauthority;
    std::unique_ptr<Child> process;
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

    // scripts/run-fleet on the hosts' inventory, with the kit above.
    RunResult run_fleet(SshHosts& hosts)
    {
        ChildOptions o;
        o.argv = {std::string(KIT_SOURCE_DIR) + "/scripts/run-fleet", "--kit", kit_, "--out", results_, hosts.write_inventory()};
        o.cwd = KIT_SOURCE_DIR;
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
    // dropout: failed_but_for_load), as "program: check (reason)".
    std::set<std::string> failed_but_for_load_on(const std::string& host)
    {
        KitCheckOutput s;
        const auto report = report_of(host);
        for (const auto& c : report["checks"])
            if (c["result"] == "failed") {
                const std::string name = c["program"].get<std::string>() + ": " + c["name"].get<std::string>();
                s.failed.insert(name);
                s.why[name] = c["reason"].get<std::string>();
            }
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

// The kit's package, installed on this machine by the fleet's "packaged" host: one fleet
// test at a time may have it installed (another checkout's suite may run beside this one),
// and it is removed when the test ends, as it is before the test if an earlier run was
// stopped before its end.
class InstalledPackage {
public:
    static constexpr const char* kName = "media-test-kit";
    InstalledPackage()
    {
        lock_ = open("/tmp/media-test-kit-package-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_ >= 0)
            locked_ = wait_until([&] { return flock(lock_, LOCK_EX | LOCK_NB) == 0; }, std::chrono::minutes(4),
                                 std::chrono::milliseconds(200));
        if (locked_ && installed()) remove();
    }
    ~InstalledPackage()
    {
        if (locked_ && installed()) remove();
        if (lock_ >= 0) close(lock_);
    }
    InstalledPackage(const InstalledPackage&) = delete;
    InstalledPackage& operator=(const InstalledPackage&) = delete;

    bool locked() const { return locked_; }
    static bool installed() { return status().rfind("install ok installed", 0) == 0; }
    // "install ok installed 1.0.0", or dpkg-query's complaint.
    static std::string status()
    {
        const RunResult r = run({"dpkg-query", "-W", "-f=${Status} ${Version}", kName});
        return r.out + r.err;
    }
    static RunResult remove() { return run({"dpkg", "--remove", kName}, std::chrono::seconds(120)); }
    // This machine's SDL 1.2 packages, which installing the kit's must leave as they are.
    static std::string sdl_packages()
    {
        return run({"dpkg-query", "-W", "-f=${Package} ${Status} ${Version}\n", "libsdl1.2-compat-shim",
                    "libsdl1.2-compat-dev", "libsdl1.2debian"})
            .out;
    }

private:
    int lock_ = -1;
    bool locked_ = false;
};

TEST_F(Fleet, EveryReachedHostsReportComesBackAndThePageShowsTheBrokenAndTheUnreachable)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the desk host's session runs as a user account the test makes";
    const std::string deb = kit_package_file();
    ASSERT_FALSE(deb.empty()) << "no one package in " << kit_package_folder() << " (the package_build test makes it)";
    InstalledPackage package;
    ASSERT_TRUE(package.locked()) << "another fleet test kept the package's lock for 4 minutes";
    ASSERT_FALSE(InstalledPackage::installed()) << InstalledPackage::status();

    const std::string packages_before = InstalledPackage::sdl_packages();

    XServer desktop;  // the display of a session logged in at the "desk" host
    // The session the "autodesk" host finds by itself; its user must reach the kit folder.
    DeskUser desk_user;
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    DeskSession session(desk_user, dir_ / "session");
    SshHosts hosts(dir_ / "ssh");
    // The other hosts are this machine too, where the session is: they are kept off it.
    hosts.add("good", true, {{"kit_desktop", "false"}});
    // Looking only for the sessions of an account that has none: a private display, saying why.
    hosts.add("broken", true, {{"kit_source", broken_kit_}, {"kit_desktop_user", "nobody"}});
    hosts.add("desk", true, {{"kit_desktop", "true"}, {"kit_desktop_display", desktop.display()}});
    // kit_desktop left at its default, auto; kit-check's step takes the session's user itself
    // (as root), whatever Ansible's way of becoming another user (su here).
    const auto& autodesk = hosts.add("autodesk", true, {{"ansible_become_method", "su"}});
    // Ansible's temporary files on the host, there for the user it becomes as well.
    fs::permissions(autodesk.folder + "/tmp", fs::perms::all | fs::perms::sticky_bit);
    // The package on this machine, which is kept off the session as the others are.
    hosts.add("packaged", true, {{"kit_package", deb}, {"kit_desktop", "false"}});
    // A kit-check cut short by the playbook's timeout (its SIGTERM): the report it writes
    // for what it had checked comes back, and the host is failed, not lost.
    hosts.add("cut", true, {{"kit_desktop", "false"}, {"kit_check_timeout", "8"}});
    const auto& down = hosts.add("down", false);
    hosts.add("../escape", false);
    for (const auto& h : hosts.hosts()) h->vars["kit_become"] = "false";

    const RunResult r = run_fleet(hosts);
    const std::string transcript = r.out + r.err;
    EXPECT_EQ(r.status.code, 1) << r.status.describe() << "\n" << transcript;
    const std::vector<std::string> working = {"autodesk", "desk", "good", "packaged"};
    for (const auto& host : working) EXPECT_NE(r.out.find(working_line(host)), std::string::npos) << host << ":\n" << transcript;
    EXPECT_NE(r.out.find("FAILED      broken: "), std::string::npos) << transcript;
    EXPECT_NE(r.out.find("FAILED      cut: "), std::string::npos) << transcript;
    EXPECT_NE(r.out.find("UNREACHABLE down: "), std::string::npos) << transcript;
    EXPECT_NE(r.out.find("REFUSED     ../escape"), std::string::npos) << transcript;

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
    EXPECT_TRUE(std::regex_match(cut.value("interrupted", ""), std::regex("interrupted during .* \\(SIGTERM\\)"))) << cut["interrupted"];
    const auto cut_record = nlohmann::json::parse(read_file(results_ + "/hosts/cut/fleet-run.json"));
    EXPECT_EQ(cut_record["stage"], "done") << cut_record.dump();
    EXPECT_EQ(cut_record["kit_check_status"], 124) << cut_record.dump() << " (timeout's status for a command it ended)";
    // The packaged host was checked from the package apt installed, which is then removed.
    const auto packaged = report_of("packaged");
    EXPECT_EQ(packaged["kit"]["folder"], "/usr/lib/media-test-kit");
    EXPECT_EQ(packaged["kit"]["probe_library"], "/usr/lib/media-test-kit/check/libkit_probe.so");
    EXPECT_EQ(InstalledPackage::status(), std::string("install ok installed ") + KIT_VERSION);
    EXPECT_EQ(InstalledPackage::sdl_packages(), packages_before) << "apt changed this machine's SDL 1.2";
    // Installed, its commands are on the PATH and man finds their pages.
    for (const std::string command : {"kit-check", "kit-fleet"}) {
        const RunResult which = run({"sh", "-c", "command -v " + command});
        EXPECT_EQ(which.out, "/usr/bin/" + command + "\n");
        const RunResult page = run({"man", "-w", command});
        EXPECT_EQ(page.out, "/usr/share/man/man1/" + command + ".1.gz\n") << page.err;
    }
    const RunResult removed = InstalledPackage::remove();
    EXPECT_EQ(removed.status.code, 0) << removed.out << removed.err;
    EXPECT_FALSE(InstalledPackage::installed()) << InstalledPackage::status();
    EXPECT_FALSE(fs::exists("/usr/lib/media-test-kit/kit-check"));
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
    EXPECT_EQ(display_of("desk"), desktop.display() + " (given)");
    EXPECT_EQ(display_of("autodesk"), session.xserver->display() + " (given)");
    EXPECT_EQ(report_of("good")["display"]["kind"], "private-xvfb");
    auto run_record = [&](const std::string& host) {
        return nlohmann::json::parse(read_file(results_ + "/hosts/" + host + "/fleet-run.json"));
    };
    EXPECT_EQ(run_record("autodesk")["display"], "the desktop " + session.xserver->display() + " of " + DeskUser::kName);
    EXPECT_EQ(run_record("broken")["display"],
              "a private virtual display (no process of nobody has DISPLAY in its environment)");
    EXPECT_EQ(run_record("good")["display"], "a private virtual display");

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
    EXPECT_NE(page.text.find("Cut short: kit-check was " + cut.value("interrupted", "")), std::string::npos) << page.text;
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

// Three runs on one host: the second copies nothing to the host that holds the kit
// already (a program there, its time set back, keeps that time, which a copy would
// restore); the third, after the host's copy lost a program, copies the kit again. Each
// run's results folder for the host is made anew, and the host passes every time.
TEST_F(Fleet, ASecondRunKeepsTheKitAHostHoldsAndMendsACopyThatLostAProgram)
{
    SshHosts hosts(dir_ / "ssh");
    const auto& host = hosts.add("again", true, {{"kit_become", "false"}, {"kit_desktop", "false"}});
    const std::string copy = host.folder + "/kit";
    fs::file_time_type set_back{};
    for (int run = 1; run <= 3; ++run) {
        if (run == 2) {
            set_back = fs::last_write_time(copy + "/cube_demo") - std::chrono::hours(24 * 365);
            fs::last_write_time(copy + "/cube_demo", set_back);
        }
        if (run == 3) {
            fs::remove(copy + "/dexterity_test");
            write_file(results_ + "/hosts/again/left-from-before.txt", "an earlier run's file");
        }
        const RunResult r = run_fleet(hosts);
        const std::string transcript = r.out + r.err;
        EXPECT_EQ(failed_but_for_load_on("again"), std::set<std::string>()) << "run " << run;
        EXPECT_EQ(r.status.code, dropped_out("again") ? 1 : 0) << "run " << run << ": " << r.status.describe() << "\n" << transcript;
        EXPECT_NE(r.out.find(working_line("again")), std::string::npos) << "run " << run << ": " << transcript;
        EXPECT_EQ(nlohmann::json::parse(read_file(results_ + "/hosts/again/fleet-run.json"))["stage"], "done") << run;
        if (run == 2) {
            EXPECT_EQ(fs::last_write_time(copy + "/cube_demo"), set_back) << "the kit was copied again";
        }
    }
    EXPECT_TRUE(fs::is_regular_file(copy + "/dexterity_test")) << "the copy that lost a program did not get the kit again";
    EXPECT_NE(fs::last_write_time(copy + "/cube_demo"), set_back);
    EXPECT_FALSE(fs::exists(results_ + "/hosts/again/left-from-before.txt")) << "the host's results folder was not made anew";
}

}  // namespace
}  // namespace kit
