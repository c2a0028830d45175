// The fleet command for real: scripts/run-fleet runs the playbook with ansible-core
// against several hosts at once, each a real SSH server of the test's own on its own
// loopback address (keys made here, their host key in the known_hosts the inventory
// names), and kit-fleet makes the page. A working host, a host whose kit is broken, a
// host checked on its "desktop" display (an Xvfb of the test's, as a logged-in session's
// display would be), a host whose SSH server is down and an inventory name that could
// leave the results folder. Every reached host's report comes back; the broken host's
// failures, the unreachable host and the refused name show on the page, opened in
// headless Chromium.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "browser.h"
#include "child.h"
#include "ssh_hosts.h"
#include "xserver.h"

namespace kit {
namespace {

namespace fs = std::filesystem;

class Fleet : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (chromium().empty()) GTEST_FAIL() << "no chromium on PATH (scripts/install-deps test installs it), nor KIT_CHROMIUM";
        // The kit folder the hosts get: installed with its check, as run-fleet lays it out.
        ChildOptions install;
        install.argv = {"cmake", "--install", KIT_BUILD_DIR, "--prefix", kit_, "--strip"};
        install.set_env["KIT_BUNDLE_SDL"] = "none";
        install.hard_timeout = std::chrono::seconds(120);
        const RunResult installed = run(install);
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

    TempDir dir_{"kit-fleet-run"};
    std::string kit_ = dir_ / "kit";
    std::string broken_kit_ = dir_ / "broken-kit";
    std::string results_ = dir_ / "results";
};

TEST_F(Fleet, EveryReachedHostsReportComesBackAndThePageShowsTheBrokenAndTheUnreachable)
{
    XServer desktop;  // the display of a session logged in at the "desk" host
    SshHosts hosts(dir_ / "ssh");
    hosts.add("good");
    hosts.add("broken", true, {{"kit_source", broken_kit_}});
    hosts.add("desk", true, {{"kit_desktop", "true"}, {"kit_desktop_display", desktop.display()}});
    const auto& down = hosts.add("down", false);
    hosts.add("../escape", false);
    for (const auto& h : hosts.hosts()) h->vars["kit_become"] = "false";

    const RunResult r = run_fleet(hosts);
    const std::string transcript = r.out + r.err;
    EXPECT_EQ(r.status.code, 1) << r.status.describe() << "\n" << transcript;
    EXPECT_NE(r.out.find("PASSED      good: all "), std::string::npos) << transcript;
    EXPECT_NE(r.out.find("PASSED      desk: all "), std::string::npos) << transcript;
    EXPECT_NE(r.out.find("FAILED      broken: "), std::string::npos) << transcript;
    EXPECT_NE(r.out.find("UNREACHABLE down: "), std::string::npos) << transcript;
    EXPECT_NE(r.out.find("REFUSED     ../escape"), std::string::npos) << transcript;

    // Every reached host's whole report folder came back under its name.
    for (const char* host : {"good", "broken", "desk"}) {
        for (const char* file : {"index.html", "report.json", "junit.xml", "wav-recording.wav", "fleet-run.json"})
            EXPECT_TRUE(fs::is_regular_file(results_ + "/hosts/" + host + "/" + file)) << host << ": " << file;
    }
    EXPECT_EQ(report_of("good")["verdict"], "passed");
    EXPECT_EQ(report_of("desk")["verdict"], "passed");
    const auto broken = report_of("broken");
    EXPECT_EQ(broken["verdict"], "failed");
    std::set<std::string> broken_failures;
    for (const auto& c : broken["checks"])
        if (c["result"] == "failed") broken_failures.insert(c["program"].get<std::string>() + ": " + c["name"].get<std::string>());
    ASSERT_FALSE(broken_failures.empty());
    for (const auto& f : broken_failures) EXPECT_EQ(f.rfind("cube_demo: ", 0), 0u) << "failed besides the cube: " << f;
    // The desk host was checked on its desktop's display, the others on private ones.
    std::string desk_display;
    const auto desk = report_of("desk");
    for (const auto& m : desk["machine"])
        if (m["key"] == "display") desk_display = m["value"].get<std::string>();
    EXPECT_EQ(desk_display, desktop.display() + " (given)");

    // Nothing outside the results folder's hosts/NAME/ folders and the fleet's files.
    for (const auto& e : fs::directory_iterator(results_))
        EXPECT_TRUE(std::set<std::string>({"hosts", "index.html", "junit.xml", "refused.json"}).count(e.path().filename()))
            << e.path();
    for (const auto& e : fs::directory_iterator(results_ + "/hosts"))
        EXPECT_TRUE(std::set<std::string>({"good", "broken", "desk", "down"}).count(e.path().filename())) << e.path();
    EXPECT_FALSE(fs::exists(dir_ / "escape"));

    const FleetPage page = render_fleet(results_ + "/index.html", dir_);
    ASSERT_EQ(page.errors, "");
    EXPECT_EQ(page.title, "Fleet check: FAILED");
    std::vector<std::string> order;
    std::map<std::string, std::string> state;
    for (const auto& [host, s] : page.rows) {
        order.push_back(host);
        state[host] = s;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"broken", "desk", "good"})) << "hosts with failures come first";
    EXPECT_EQ(state.at("broken"), "failed");
    std::set<std::string> failed_cells, cell_links;
    for (const auto& [check, cell] : page.cells.at("broken"))
        if (cell.first == "failed") failed_cells.insert(check);
    EXPECT_EQ(failed_cells, broken_failures);
    EXPECT_EQ(page.cells.at("good").size(), page.cells.at("broken").size()) << "a column per check, for every host";
    for (const auto& [check, cell] : page.cells.at("good")) EXPECT_EQ(cell.first, "passed") << check;
    for (const auto& [host, cells] : page.cells)
        for (const auto& [check, cell] : cells)
            if (!cell.second.empty()) cell_links.insert(cell.second);
    EXPECT_EQ(cell_links, (std::set<std::string>{"hosts/broken/index.html", "hosts/desk/index.html", "hosts/good/index.html"}));
    EXPECT_EQ(page.display.at("desk"), desktop.display() + " (given)");
    EXPECT_NE(page.display.at("good").find("private Xvfb"), std::string::npos) << page.display.at("good");
    ASSERT_EQ(page.unreachable.count("down"), 1u);
    EXPECT_NE(page.unreachable.at("down").find(down.address), std::string::npos) << page.unreachable.at("down");
    EXPECT_EQ(page.refused, std::set<std::string>{"../escape"});
}

}  // namespace
}  // namespace kit
