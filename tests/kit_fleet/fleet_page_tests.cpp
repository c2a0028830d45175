// kit-fleet on a results folder as the fleet playbook leaves it, with the reports other
// machines might send: malformed, truncated, empty, of a future schema version, of
// another shape, a link; a host that was not reached and one that left no report; and a
// host whose strings hold HTML and script. Each bad report makes its host unreadable with
// the reason while the rest of the page stays whole; the page, opened in headless
// Chromium, shows every hostile string as text and links only into the hosts' folders;
// nothing is written outside the results folder's own two files. The hosts that passed
// are grouped by machine, by name; at a large site's scale (1,200 synthetic hosts) the
// page still holds every host that failed or was not reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <pugixml.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "browser.h"
#include "child.h"
#include "fleet.h"
#include "fleet_pages.h"
#include "checks.h"
#include "fleet_reports.h"

namespace test_support {
using namespace kit;
namespace {

namespace fs = std::filesystem;

// The strings a hostile machine sends; each must reach the page as text.
const std::string kEvilFolder = "evil\"<b>'&amp;";
const std::string kEvilRenderer = "<script>window.pwned=1</script>llvmpipe";
const std::string kEvilStderr = "<img src=x onerror=\"window.pwned=2\">Video initialization failed";
const std::string kEvilHost = "../../x\"><script>window.pwned=3</script>";
const std::string kEvilCheckSuffix = " <a href=\"javascript:window.pwned=4\">x</a>";

struct BadReport {
    const char* host;
    std::string content;   // report.json
    std::string reason;    // what the page must say
};

std::vector<BadReport> bad_reports()
{
    const std::string good = synthetic_report({});
    SyntheticReport future;
    future.schema_version = report_format::kReportSchemaVersion + 1;
    std::string wrong_shape = good;
    wrong_shape.replace(wrong_shape.find("\"checks\": ["), 11, "\"checks\": 7, \"was\": [");
    return {
        {"malformed", "{\"schema_version\": 1, \"verdict\": passed}", "report.json is not JSON: "},
        {"truncated", good.substr(0, good.size() / 2), "report.json is not JSON: "},
        {"empty", "", "report.json is empty"},
        {"future", synthetic_report(future), "report.json is of schema version " + std::to_string(future.schema_version) + ", which this kit-fleet does not know"},
        {"not-a-report", "{\"hello\": [1, 2]}", "report.json has no schema_version"},
        {"wrong-shape", wrong_shape, "report.json does not hold what schema version " + std::to_string(report_format::kReportSchemaVersion) + " says"},
    };
}

// Every file under `dir`, as paths relative to it.
std::set<std::string> files_under(const std::string& dir)
{
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(e.path().lexically_relative(dir).string());
    return out;
}

class KitFleet : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (chromium().empty()) GTEST_FAIL() << "no chromium on PATH (scripts/install-deps test installs it), nor KIT_CHROMIUM";
        fs::create_directories(results_ + "/hosts");
    }

    void host(const std::string& name, const std::string& report, const std::string& run_record = "")
    {
        const std::string dir = results_ + "/hosts/" + name;
        fs::create_directories(dir);
        if (!report.empty() || run_record.empty()) write_file(dir + "/report.json", report);
        if (!run_record.empty()) write_file(dir + "/fleet-run.json", run_record);
        write_file(dir + "/index.html", "<!DOCTYPE html><title>" + name + "</title>");
    }

    TempDir dir_{"kit-fleet-test"};
    std::string results_ = dir_ / "results";
};

TEST_F(KitFleet, BadAndHostileReportsShowAsTextAndTheRestOfThePageIsWhole)
{
    SyntheticReport broken;
    broken.failed = {0, 5};
    broken.cube_stderr = "Video initialization failed: nosuchdriver not available\n";
    host("good", synthetic_report({}));
    host("broken", synthetic_report(broken));
    SyntheticReport evil;
    evil.host = kEvilHost;
    evil.renderer = kEvilRenderer;
    evil.cube_stderr = kEvilStderr;
    evil.check_name_suffix = kEvilCheckSuffix;
    evil.check_id_suffix = kEvilCheckSuffix;
    evil.failed = {3};
    host(kEvilFolder, synthetic_report(evil));
    for (const auto& bad : bad_reports()) host(bad.host, bad.content);
    // A report.json that is a link (to a good report elsewhere) is not followed.
    host("link", "");
    write_file(dir_ / "elsewhere.json", synthetic_report({}));
    fs::remove(results_ + "/hosts/link/report.json");
    fs::create_symlink(dir_ / "elsewhere.json", results_ + "/hosts/link/report.json");
    host("down", "", R"({"host": "down", "reached": false, "message": "ssh: connect to host 127.0.0.9 port 2222: Connection refused"})");
    host("no-kit", "", R"({"host": "no-kit", "reached": true, "stage": "running kit-check", "message": "kit-check: no cube_demo in the kit folder"})");
    write_file(results_ + "/refused.json", R"(["../../x<b>"])");
    // The page's own name is a link planted to a file outside: it is replaced, not followed.
    write_file(dir_ / "outside.html", "untouched");
    fs::create_symlink(dir_ / "outside.html", results_ + "/index.html");
    const auto before = files_under(dir_.path());

    const RunResult r = run({KIT_FLEET_PROGRAM, results_}, std::chrono::seconds(60));
    EXPECT_EQ(r.status.code, 1) << r.status.describe() << "\n" << r.out << r.err;
    const std::string checks = std::to_string(kSyntheticChecks);
    EXPECT_NE(r.out.find("PASSED      good: all " + checks + " checks passed\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FAILED      broken: 2 of " + checks + " checks failed\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("UNREACHABLE down: ssh: connect to host"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir_ / "outside.html"), "untouched");
    EXPECT_FALSE(fs::is_symlink(results_ + "/index.html"));
    std::set<std::string> made;
    for (const auto& f : files_under(dir_.path()))
        if (!before.count(f)) made.insert(f);
    EXPECT_EQ(made, std::set<std::string>{"results/junit.xml"}) << "kit-fleet wrote files other than its page and junit.xml";

    const FleetPage page = render_fleet(results_ + "/index.html", dir_);
    ASSERT_EQ(page.errors, "");
    EXPECT_EQ(page.title, "Fleet check: FAILED");
    EXPECT_EQ(page.scripts, "0") << "a reported string became a script element";
    EXPECT_EQ(page.pwned, "undefined") << "a reported string ran as script";

    // A row for each host with failures first, then those without a readable report; the
    // host that passed only in its machine's group, its name leading to its report.
    std::vector<std::string> order;
    for (const auto& [h, state] : page.rows) order.push_back(state);
    ASSERT_EQ(order.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 2), std::vector<std::string>(2, "failed"));
    EXPECT_EQ(std::vector<std::string>(order.begin() + 2, order.begin() + 9), std::vector<std::string>(7, "unreadable"));
    EXPECT_EQ(order[9], "no-report");
    EXPECT_EQ(page.counts, "12 hosts: 1 passed, 2 failed, 8 without a readable report, 1 unreachable");
    ASSERT_EQ(page.groups.size(), 1u);
    EXPECT_EQ(page.groups[0].count, 1u);
    EXPECT_EQ(page.groups[0].links, (std::map<std::string, std::string>{{"good", "hosts/good/index.html"}}));

    // The whole rest of the page: every check of the broken host in its row, linking to
    // that host's report, its failures in sight and the rest a click away.
    ASSERT_EQ(page.cells.count("broken"), 1u);
    // The hostile host's checks have ids of their own, which the broken host's row lacks.
    EXPECT_EQ(page.cells.at("broken").size(), size_t(kSyntheticChecks));
    EXPECT_EQ(page.cells.at("broken").count(synthetic_check(3, kEvilCheckSuffix)), 0u);
    for (int i = 0; i < kSyntheticChecks; ++i)
        EXPECT_EQ(page.cells.at("broken").at(synthetic_check(i)),
                  (std::pair<std::string, std::string>{i == 0 || i == 5 ? "failed" : "passed", "hosts/broken/index.html"}))
            << i;
    EXPECT_EQ(page.shown.at("broken"), (std::set<std::string>{synthetic_check(0), synthetic_check(5)}));
    EXPECT_EQ(page.folded.at("broken"), std::to_string(kSyntheticChecks - 2) + " other checks passed");
    EXPECT_EQ(page.failure_stderr.at("broken"), "Video initialization failed: nosuchdriver not available");

    for (const auto& bad : bad_reports()) {
        ASSERT_EQ(page.why.count(bad.host), 1u) << bad.host;
        EXPECT_EQ(page.why.at(bad.host).rfind(bad.reason, 0), 0u) << bad.host << ": " << page.why.at(bad.host);
    }
    EXPECT_EQ(page.why.at("link"), "report.json is not a regular file (links are not followed)");
    EXPECT_EQ(page.why.at("no-kit"), "running kit-check: kit-check: no cube_demo in the kit folder");
    EXPECT_EQ(page.unreachable.at("down"), "ssh: connect to host 127.0.0.9 port 2222: Connection refused");
    EXPECT_EQ(page.refused, std::set<std::string>{"../../x<b>"});

    // The hostile host: its folder name, renderer, host name, check names and standard
    // error all show as the text they are.
    ASSERT_EQ(page.renderer.count(kEvilFolder), 1u) << "the hostile folder's row is missing";
    EXPECT_EQ(page.renderer.at(kEvilFolder), kEvilRenderer);
    EXPECT_NE(page.failure_heading.at(kEvilFolder).find("calls itself " + kEvilHost), std::string::npos)
        << page.failure_heading.at(kEvilFolder);
    EXPECT_EQ(page.failure_stderr.at(kEvilFolder), kEvilStderr);
    EXPECT_EQ(page.cells.at(kEvilFolder).count(synthetic_check(3, kEvilCheckSuffix)), 1u);
    // Links only to a host's own report, none with a scheme or leaving hosts/NAME/.
    for (const auto& link : page.links) {
        EXPECT_EQ(link.find(':'), std::string::npos) << link;
        EXPECT_EQ(link.find(".."), std::string::npos) << link;
        const std::string decoded = percent_decoded(link);
        ASSERT_EQ(decoded.rfind("hosts/", 0), 0u) << link;
        const std::string folder = decoded.substr(6, decoded.size() - 6 - 11);
        EXPECT_EQ(decoded.substr(decoded.size() - 11), "/index.html") << link;
        EXPECT_TRUE(fs::is_directory(results_ + "/hosts/" + folder)) << link;
    }
    EXPECT_TRUE(page.links.count("hosts/evil%22%3Cb%3E%27%26amp%3B/index.html")) << "the hostile host's report is not linked";

    // The fleet's junit.xml: a suite per host, the failed checks as failures, the hosts
    // without a report as errors.
    pugi::xml_document junit;
    ASSERT_TRUE(junit.load_file((results_ + "/junit.xml").c_str()));
    const pugi::xml_node all = junit.child("testsuites");
    size_t suites = 0;
    for (auto s = all.child("testsuite"); s; s = s.next_sibling("testsuite")) ++suites;
    EXPECT_EQ(suites, 12u);
    EXPECT_EQ(all.attribute("failures").as_int(), 3);
    EXPECT_EQ(all.attribute("errors").as_int(), 9);
    EXPECT_EQ(all.attribute("tests").as_int(), 3 * kSyntheticChecks + 9);
}

// The hardware columns: per host (in its row, or its group's row when it passed) the GPU
// and its driver, whether the run drew on it, the sound card, and whether the tune was
// played on it; the hosts that passed their GPU or sound card by are marked and counted,
// those with no hardware or an older report are not. Passed hosts share a group only
// with the same hardware, used alike. A hostile GPU name shows as text.
TEST_F(KitFleet, ShowsEachHostsHardwareAndMarksTheHostsThatDidNotExerciseIt)
{
    const auto with = [](bool gpu_used, bool played) {
        SyntheticReport r;
        r.hardware = true;
        r.gpu_used = gpu_used;
        r.sound_card_played = played;
        return r;
    };
    SyntheticReport bare = with(false, false);
    bare.gpu.clear();
    bare.sound_card.clear();
    SyntheticReport evil = with(true, true);
    evil.gpu = kEvilRenderer;
    SyntheticReport failing = with(false, true);
    failing.failed = {2};
    host("desk", synthetic_report(with(true, true)));
    host("headless", synthetic_report(with(false, false)));
    host("headless-2", synthetic_report(with(false, false)));
    host("failing", synthetic_report(failing));
    host("silent", synthetic_report(with(true, false)));
    host("software", synthetic_report(with(false, true)));
    host("bare", synthetic_report(bare));
    host("older", synthetic_report({}));
    host("evil-gpu", synthetic_report(evil));
    const RunResult r = run({KIT_FLEET_PROGRAM, results_}, std::chrono::seconds(60));
    EXPECT_EQ(r.status.code, 1) << r.status.describe() << "\n" << r.out << r.err;

    const FleetPage page = render_fleet(results_ + "/index.html", dir_);
    ASSERT_EQ(page.errors, "");
    EXPECT_EQ(page.pwned, "undefined");
    EXPECT_EQ(page.rows, (std::vector<std::pair<std::string, std::string>>{{"failing", "failed"}}));
    std::map<std::string, size_t> group_sizes;
    for (const auto& g : page.groups)
        for (const auto& [name, link] : g.links) group_sizes[name] = g.count;
    EXPECT_EQ(group_sizes, (std::map<std::string, size_t>{{"desk", 1}, {"headless", 2}, {"headless-2", 2}, {"silent", 1},
                                                          {"software", 1}, {"bare", 1}, {"older", 1}, {"evil-gpu", 1}}));
    for (const char* column : {"GPU", "drew on the GPU", "sound card", "played on the card"})
        EXPECT_NE(std::find(page.columns.begin(), page.columns.end(), column), page.columns.end()) << "no column " << column;
    const std::string amd = "Advanced Micro Devices, Inc. [AMD/ATI] Navi 22 (amdgpu)", pch = "HDA Intel PCH (snd_hda_intel)";
    using H = FleetPage::HostHardware;
    const std::map<std::string, H> expected = {
        {"desk", {amd, "yes", pch, "yes", false}},
        {"headless", {amd, "no", pch, "no", true}},
        {"headless-2", {amd, "no", pch, "no", true}},
        {"failing", {amd, "no", pch, "yes", true}},
        {"silent", {amd, "yes", pch, "no", true}},
        {"software", {amd, "no", pch, "yes", true}},
        {"bare", {"none", "-", "none", "-", false}},
        {"older", {"not reported", "-", "not reported", "-", false}},
        {"evil-gpu", {kEvilRenderer + " (amdgpu)", "yes", pch, "yes", false}},
    };
    ASSERT_EQ(page.hardware.size(), expected.size());
    for (const auto& [h, want] : expected) {
        const H& got = page.hardware.at(h);
        EXPECT_EQ(got.gpu, want.gpu) << h;
        EXPECT_EQ(got.gpu_used, want.gpu_used) << h;
        EXPECT_EQ(got.sound_card, want.sound_card) << h;
        EXPECT_EQ(got.card_played, want.card_played) << h;
        EXPECT_EQ(got.marked, want.marked) << h;
    }
    EXPECT_EQ(page.unexercised.rfind("5 of 8 hosts that reported their hardware did not exercise it", 0), 0u) << page.unexercised;
}

// The page as a person reads it, over small fleets: counts in words that agree with
// them, the hardware line in a warning's colour only when some host passed its hardware
// by (and no line when no host reported any), and the hosts' table within the page's
// width even for a host whose every check failed, its failures in sight.
TEST_F(KitFleet, CountsInWordsWarnsOnlyOfWhatIsThereAndFitsItsWidth)
{
    SyntheticReport used;
    used.hardware = used.gpu_used = used.sound_card_played = true;
    SyntheticReport unused = used;
    unused.gpu_used = false;
    SyntheticReport all_failed = used;
    for (int i = 0; i < kSyntheticChecks; ++i) all_failed.failed.insert(i);
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, SyntheticReport>> hosts;
        const char* counts;
        const char* passed;       // the line over the passed hosts' groups
        const char* unexercised;  // the hardware line, "" for none
        bool warns;               // that line in a warning's colour
    };
    const Case cases[] = {
        {"one host, on its hardware", {{"desk", used}}, "1 host: 1 passed, 0 failed, 0 without a readable report, 0 unreachable",
         "1 host passed every check, on 1 kind of machine; each name leads to that host's report.",
         "The 1 host that reported its hardware exercised it: the run drew on each GPU and played on each sound card there was",
         false},
        {"two hosts, on their hardware", {{"a", used}, {"b", used}}, "2 hosts: 2 passed, 0 failed, 0 without a readable report, 0 unreachable",
         "2 hosts passed every check, on 1 kind of machine; each name leads to that host's report.",
         "All 2 hosts that reported their hardware exercised it: the run drew on each GPU and played on each sound card there was",
         false},
        {"one host of two passed its GPU by, one failed everything", {{"a", unused}, {"b", all_failed}},
         "2 hosts: 1 passed, 1 failed, 0 without a readable report, 0 unreachable",
         "1 host passed every check, on 1 kind of machine; each name leads to that host's report.",
         "1 of 2 hosts that reported their hardware did not exercise it (a GPU the run did not draw on, or a sound card it did "
         "not play): its row is marked at the left, and the \"no\" cells stand out",
         true},
        {"no host reported its hardware", {{"a", {}}}, "1 host: 1 passed, 0 failed, 0 without a readable report, 0 unreachable",
         "1 host passed every check, on 1 kind of machine; each name leads to that host's report.", "", false},
    };
    for (const Case& c : cases) {
        fs::remove_all(results_);
        fs::create_directories(results_ + "/hosts");
        for (const auto& [name, report] : c.hosts) host(name, synthetic_report(report));
        const RunResult r = run({KIT_FLEET_PROGRAM, results_}, std::chrono::seconds(60));
        ASSERT_LE(r.status.code, 1) << c.what << ": " << r.status.describe() << "\n" << r.err;

        const FleetPage page = render_fleet(results_ + "/index.html", dir_);
        ASSERT_EQ(page.errors, "") << c.what;
        EXPECT_EQ(page.counts, c.counts) << c.what;
        EXPECT_EQ(page.passed, c.passed) << c.what;
        EXPECT_EQ(page.unexercised, c.unexercised) << c.what;
        if (*c.unexercised) {
            EXPECT_EQ(page.unexercised_background != "rgba(0, 0, 0, 0)", c.warns) << c.what << ": " << page.unexercised_background;
        }
        EXPECT_GT(page.client_width, 0) << c.what;
        EXPECT_LE(page.scroll_width, page.client_width) << c.what << ": the page scrolls sideways";
        // A failed host's failures in sight, the rest of its checks a click away.
        for (const auto& [h, cells] : page.cells)
            for (const auto& [check, cell] : cells) {
                const bool shown = page.shown.count(h) && page.shown.at(h).count(check);
                EXPECT_EQ(shown, cell.first == "failed") << c.what << ": " << h << ", " << check;
            }
    }
}

// The reports fleets already hold beside today's, on one page: two real version-1 report
// folders, as kit-check wrote them before its checks had ids (a passing run on its own
// Xvfb with sdl12-compat; a failing one with a broken cube, on a given display and sound
// server, with the classic library), one of them with a check's name reworded; three
// real version-2 folders, before the interruption and the programs' exits were fields
// (passing, a broken cube on the classic library, and one cut short by SIGINT during the
// tune); and version-3 reports (passing, failing, cut short by SIGTERM). A version-1
// check comes under the id the table gives its name, so every version shares the
// columns, and one whose name the table does not know gets a column of its own; what
// version 1 has only as lines of its machine table shows as those lines, the later
// versions' fields as the page words them; and a run cut short reads alike from version
// 2's sentence and version 3's fields; and two real version-4 folders, with the stack
// (passing, on sdl12-compat and on the classic library). (The reworded report's verdict
// says failed, with every check passed, so that it has a row of its own.)
TEST_F(KitFleet, ReadsVersionsOneToFourSideBySide)
{
    for (const char* v1 : {"passing", "failing"})
        fs::copy(std::string(KIT_TEST_DATA "/v1-reports/") + v1, results_ + "/hosts/v1-" + v1, fs::copy_options::recursive);
    for (const char* v2 : {"passing", "failing", "interrupted"})
        fs::copy(std::string(KIT_TEST_DATA "/v2-reports/") + v2, results_ + "/hosts/v2-" + v2, fs::copy_options::recursive);
    for (const char* v4 : {"passing", "classic"})
        fs::copy(std::string(KIT_TEST_DATA "/v4-reports/") + v4, results_ + "/hosts/v4-" + v4, fs::copy_options::recursive);
    std::string reworded = read_file(KIT_TEST_DATA "/v1-reports/passing/report.json");
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"\"turns at 96 degrees per second\"", "\"turns at 96 degrees a second\""},
                                   {"\"verdict\": \"passed\"", "\"verdict\": \"failed\""}}) {
        ASSERT_NE(reworded.find(from), std::string::npos) << from;
        reworded.replace(reworded.find(from), from.size(), to);
    }
    host("v1-reworded", reworded);
    SyntheticReport v3;
    v3.schema_version = 3;
    SyntheticReport broken = v3;
    broken.failed = {0};
    broken.sdl = "classic";
    SyntheticReport cut = v3;
    cut.interrupted_in = report_format::kWav;
    host("v3-passing", synthetic_report(v3));
    host("v3-broken", synthetic_report(broken));
    host("v3-cut", synthetic_report(cut));

    const RunResult r = run({KIT_FLEET_PROGRAM, results_}, std::chrono::seconds(60));
    EXPECT_EQ(r.status.code, 1) << r.status.describe() << "\n" << r.out << r.err;
    const std::string all = std::to_string(kSyntheticChecks);
    for (const std::string& line : {"PASSED      v1-passing: all " + all + " checks passed\n",
                                   "PASSED      v2-passing: all " + all + " checks passed\n",
                                   "PASSED      v3-passing: all " + all + " checks passed\n",
                                   "PASSED      v4-passing: all " + all + " checks passed\n",
                                   "PASSED      v4-classic: all " + all + " checks passed\n",
                                   // The broken cube made one check, which failed: 12 checks in all.
                                   std::string("FAILED      v1-failing: 1 of 12 checks failed\n"),
                                   std::string("FAILED      v2-failing: 1 of 12 checks failed\n"),
                                   "FAILED      v3-broken: 1 of " + all + " checks failed\n",
                                   "FAILED      v2-interrupted: 0 of " + all +
                                       " checks failed; Cut short: kit-check was interrupted during wav_playback_test (SIGINT)\n",
                                   "FAILED      v3-cut: 0 of " + all +
                                       " checks failed; Cut short: kit-check was interrupted during wav_playback_test (SIGTERM)\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "in:\n" << r.out;

    const FleetPage page = render_fleet(results_ + "/index.html", dir_);
    ASSERT_EQ(page.errors, "");
    const std::string reworded_column = "cube_demo: turns at 96 degrees a second";
    std::set<std::string> columns = {reworded_column};
    for (const auto* c : report_format::checks_made({})) columns.insert(std::string(c->id));
    const char* const not_passed[] = {"v1-failing", "v1-reworded", "v2-failing", "v2-interrupted", "v3-broken", "v3-cut"};
    EXPECT_EQ(page.cells.size(), std::size(not_passed)) << "a row for each host that did not pass";
    for (const char* host : not_passed) {
        ASSERT_EQ(page.cells.count(host), 1u) << host;
        for (const auto& [key, cell] : page.cells.at(host)) EXPECT_EQ(columns.count(key), 1u) << host << ": " << key;
    }
    // A check the host's report does not have is not in its row.
    auto cls = [&](const char* host, const std::string& key) {
        const auto& cells = page.cells.at(host);
        return cells.count(key) ? cells.at(key).first : std::string("absent");
    };
    for (const auto* c : report_format::checks_made({})) {
        const std::string id(c->id);
        const bool cube = c->program == report_format::kCube;
        EXPECT_EQ(cls("v1-reworded", id), id == "cube.turn-rate" ? "absent" : "passed") << id;
        for (const char* host : {"v1-failing", "v2-failing"})
            EXPECT_EQ(cls(host, id), id == "cube.window" ? "failed" : cube ? "absent" : "passed") << host << " " << id;
        EXPECT_EQ(cls("v3-broken", id), id == "cube.window" ? "failed" : "passed") << id;
        for (const char* host : {"v2-interrupted", "v3-cut"}) EXPECT_EQ(cls(host, id), cube ? "passed" : "skipped") << host << " " << id;
    }
    EXPECT_EQ(cls("v1-reworded", reworded_column), "passed");
    EXPECT_EQ(cls("v3-broken", reworded_column), "absent");
    // The same reason for a run cut short, from version 2's sentence and version 3's fields.
    for (const char* signal : {"SIGINT", "SIGTERM"}) {
        const std::string reason = std::string("Cut short: kit-check was interrupted during wav_playback_test (") + signal + ")";
        size_t said = 0;
        for (auto at = page.text.find(reason); at != std::string::npos; at = page.text.find(reason, at + 1)) ++said;
        EXPECT_EQ(said, 2u) << reason << ": in the host's row and in its failures:\n" << page.text;
    }
    // The passed hosts in groups of their own machines (version 2's real report has its
    // hardware, the synthetic version 3 none): one of versions 1 to 3 each, and the two
    // version-4 runs, made on one machine, together.
    ASSERT_EQ(page.groups.size(), 4u);
    std::multiset<size_t> counts;
    for (const auto& g : page.groups) counts.insert(g.count);
    EXPECT_EQ(counts, (std::multiset<size_t>{1, 1, 1, 2}));

    EXPECT_EQ(page.display.at("v1-passing"), ":0 (a private Xvfb, 1024x768, 24 bits, started by kit-check)");
    EXPECT_EQ(page.display.at("v1-failing"), ":57 (given)");
    EXPECT_EQ(page.display.at("v2-failing"), ":0 (private Xvfb)");
    EXPECT_EQ(page.display.at("v3-broken"), ":1 (private Xvfb)");
    // A group's row gives the kind of display its hosts were checked on, whatever its name.
    for (const char* host : {"v2-passing", "v3-passing"}) EXPECT_EQ(page.display.at(host), "private Xvfb") << host;
    EXPECT_EQ(page.sdl.at("v1-passing"), "sdl12-compat (SDL 1.2 on SDL2)");
    EXPECT_EQ(page.sdl.at("v2-interrupted"), "sdl12-compat (SDL 1.2 on SDL2)");
    for (const char* host : {"v1-failing", "v2-failing", "v3-broken"}) EXPECT_EQ(page.sdl.at(host), "classic SDL 1.2") << host;
    EXPECT_EQ(page.sound.at("v1-failing").rfind("the given PulseAudio server (unix:/tmp/v1gen/rt/pulse/native)", 0), 0u)
        << page.sound.at("v1-failing");
    for (const char* host : {"v2-passing", "v2-failing", "v3-passing"})
        EXPECT_EQ(page.sound.at(host), "pulseaudio 16.1 (private null sink)") << host;
    for (const char* host : {"v1-passing", "v1-failing", "v2-passing", "v2-failing", "v3-passing"})
        EXPECT_EQ(page.renderer.at(host), "llvmpipe (LLVM 15.0.6, 256 bits)") << host;
    for (const char* host : {"v1-failing", "v2-failing"})
        EXPECT_EQ(page.failure_stderr.at(host), "Video initialization failed: No available video device") << host;
}

// A large site's fleet, 1,200 synthetic hosts (one in ten with two failed checks, one in
// a hundred not reached, one in a hundred with a truncated report, the rest passed on
// twelve kinds of machine): the page counts them all, has a row for each host that
// failed or left no readable report (and for no other), with each failed host's
// failures, lists every host not reached, and names each passed host once, in its
// machine's group, leading to its own report.
TEST_F(KitFleet, ALargeFleetsPageHoldsEveryHostThatNeedsALookAndGroupsThePassed)
{
    constexpr int kHosts = 1200;
    SyntheticFleet fleet = write_synthetic_fleet(results_, kHosts);
    for (auto* names : {&fleet.passed, &fleet.failed, &fleet.unreachable, &fleet.unreadable})
        std::sort(names->begin(), names->end());  // as the page has them
    ASSERT_FALSE(fleet.failed.empty() || fleet.unreachable.empty() || fleet.unreadable.empty());
    const RunResult r = run({KIT_FLEET_PROGRAM, results_}, std::chrono::seconds(120));
    EXPECT_EQ(r.status.code, 1) << r.status.describe() << "\n" << r.err;

    const FleetPage page = render_fleet(results_ + "/index.html", dir_);
    ASSERT_EQ(page.errors, "");
    EXPECT_EQ(page.counts, std::to_string(kHosts) + " hosts: " + std::to_string(fleet.passed.size()) + " passed, " +
                               std::to_string(fleet.failed.size()) + " failed, " + std::to_string(fleet.unreadable.size()) +
                               " without a readable report, " + std::to_string(fleet.unreachable.size()) + " unreachable");
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& h : fleet.failed) rows.push_back({h, "failed"});
    for (const auto& h : fleet.unreadable) rows.push_back({h, "unreadable"});
    EXPECT_EQ(page.rows, rows);
    const std::set<std::string> failed_checks = {synthetic_check(1), synthetic_check(8)};
    for (const auto& h : fleet.failed) {
        std::set<std::string> failed;
        for (const auto& [check, cell] : page.cells.at(h))
            if (cell.first == "failed") failed.insert(check);
        EXPECT_EQ(failed, failed_checks) << h;
        EXPECT_EQ(page.failure_stderr.at(h), "frame took 212 ms") << h;
    }
    for (const auto& h : fleet.unreadable) EXPECT_EQ(page.why.at(h).rfind("report.json is not JSON: ", 0), 0u) << h;
    std::set<std::string> unreachable;
    for (const auto& [h, why] : page.unreachable) {
        unreachable.insert(h);
        EXPECT_NE(why.find("No route to host"), std::string::npos) << h << ": " << why;
    }
    EXPECT_EQ(unreachable, std::set<std::string>(fleet.unreachable.begin(), fleet.unreachable.end()));

    // Every passed host once, in a group whose count is its hosts', each name opening
    // that host's own report.
    EXPECT_EQ(page.groups.size(), 12u) << "three renderers, two SDL implementations, two sound servers";
    std::map<std::string, std::string> grouped;  // host: link
    for (const auto& g : page.groups) {
        EXPECT_EQ(g.count, g.links.size());
        for (const auto& link : g.links) EXPECT_TRUE(grouped.insert(link).second) << link.first << " is in two groups";
    }
    std::vector<std::string> names;
    for (const auto& [h, link] : grouped) names.push_back(h);
    EXPECT_EQ(names, fleet.passed);
    const std::string hosts = fs::canonical(results_).string() + "/hosts/";
    for (const auto& h : fleet.passed) {
        ASSERT_EQ(page.opens.count(h), 1u) << h << ": no link";
        EXPECT_EQ(page.opens.at(h), std::vector<std::string>{hosts + h + "/index.html"}) << h;
        EXPECT_EQ(page.cells.count(h), 0u) << h << ": a passed host has a row";
    }
    EXPECT_TRUE(fs::is_regular_file(hosts + fleet.passed.front() + "/index.html"));
}

TEST_F(KitFleet, AFolderWithoutHostsIsRefusedAndAnEmptyOneIsNoPass)
{
    const RunResult missing = run({KIT_FLEET_PROGRAM, dir_ / "nothing-here"}, std::chrono::seconds(30));
    EXPECT_EQ(missing.status.code, 2);
    EXPECT_NE(missing.err.find("cannot list"), std::string::npos) << missing.err;
    const RunResult empty = run({KIT_FLEET_PROGRAM, results_}, std::chrono::seconds(30));
    EXPECT_EQ(empty.status.code, 1) << "a fleet of no hosts passed";
    EXPECT_NE(read_file(results_ + "/index.html").find("0 hosts"), std::string::npos);
}

// The exit status says whether the whole fleet passed: any host that did not pass, for
// whatever reason, and any inventory name left out, make it 1.
TEST_F(KitFleet, ExitsZeroOnlyWhenEveryHostPassed)
{
    SyntheticReport failing;
    failing.failed = {4};
    SyntheticReport cut;
    cut.interrupted_in = report_format::kWav;
    const struct {
        const char* what;
        std::string report, run_record;  // of the third host, beside two that passed
        const char* refused;             // refused.json, or nothing
        int status;
        std::string line;                // kit-fleet's line for the third host
    } cases[] = {
        {"every host passed", synthetic_report({}), "", nullptr, 0, "PASSED      third: "},
        {"one failed", synthetic_report(failing), "", nullptr, 1, "FAILED      third: 1 of " + std::to_string(kSyntheticChecks) + " checks failed"},
        {"one cut short with no check failed", synthetic_report(cut), "", nullptr, 1,
         "FAILED      third: 0 of " + std::to_string(kSyntheticChecks) +
             " checks failed; Cut short: kit-check was interrupted during wav_playback_test (SIGTERM)\n"},
        {"one unreachable", "", R"({"host": "third", "reached": false, "message": "ssh: connect to host 127.0.0.9 port 22: Connection refused"})",
         nullptr, 1, "UNREACHABLE third: ssh: connect"},
        {"one that left no report", "", R"({"host": "third", "reached": true, "stage": "running kit-check", "message": "killed"})",
         nullptr, 1, "NO REPORT   third: running kit-check: killed"},
        {"one whose report cannot be read", "{\"schema_version\": 1,", "", nullptr, 1, "NO REPORT   third: report.json is not JSON"},
        {"every host passed, an inventory name left out", synthetic_report({}), "", R"(["../x"])", 1, "PASSED      third: "},
    };
    for (const auto& c : cases) {
        fs::remove_all(results_);
        fs::create_directories(results_ + "/hosts");
        host("first", synthetic_report({}));
        host("second", synthetic_report({}));
        host("third", c.report, c.run_record);
        if (c.refused) write_file(results_ + "/refused.json", c.refused);
        const RunResult r = run({KIT_FLEET_PROGRAM, results_}, std::chrono::seconds(30));
        EXPECT_EQ(r.status.code, c.status) << c.what << ": " << r.status.describe() << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.what << ":\n" << r.out;
    }
}

// A run a signal cut short, whose checks made all passed, is a failed host with the
// reason on the page, and an error of its suite in junit.xml.
TEST_F(KitFleet, ARunCutShortIsAFailedHostOnThePageAndAnErrorInJunit)
{
    SyntheticReport cut;
    cut.interrupted_in = report_format::kWav;
    host("cut", synthetic_report(cut));
    host("whole", synthetic_report({}));
    const RunResult r = run({KIT_FLEET_PROGRAM, results_}, std::chrono::seconds(30));
    EXPECT_EQ(r.status.code, 1) << r.status.describe() << "\n" << r.out << r.err;

    const std::string reason = "Cut short: kit-check was interrupted during wav_playback_test (SIGTERM)";
    const FleetPage page = render_fleet(results_ + "/index.html", dir_);
    ASSERT_EQ(page.errors, "");
    EXPECT_EQ(page.rows, (std::vector<std::pair<std::string, std::string>>{{"cut", "failed"}}));
    EXPECT_EQ(page.failure_heading.count("cut"), 1u) << page.text;
    size_t said = 0;
    for (auto at = page.text.find(reason); at != std::string::npos; at = page.text.find(reason, at + 1)) ++said;
    EXPECT_EQ(said, 2u) << "in the host's row and in its failures:\n" << page.text;
    size_t not_run = 0;
    for (const auto& [check, cell] : page.cells.at("cut")) not_run += cell.first == "skipped";
    const size_t cube = report_format::checks_made({}, report_format::kCube).size();
    EXPECT_EQ(not_run, report_format::checks_made({}).size() - cube);
    EXPECT_EQ(page.folded.at("cut"), std::to_string(kSyntheticChecks) + " checks: " + std::to_string(cube) + " passed, " +
                                         std::to_string(not_run) + " not run");

    pugi::xml_document junit;
    ASSERT_TRUE(junit.load_file((results_ + "/junit.xml").c_str()));
    const pugi::xml_node all = junit.child("testsuites");
    EXPECT_EQ(all.attribute("failures").as_int(), 0);
    EXPECT_EQ(all.attribute("errors").as_int(), 1);
    const pugi::xml_node suite = all.find_child_by_attribute("testsuite", "name", "cut");
    EXPECT_EQ(suite.attribute("errors").as_int(), 1);
    const pugi::xml_node ran = suite.find_child_by_attribute("testcase", "name", "ran to its end");
    EXPECT_EQ(std::string(ran.child("error").attribute("message").as_string()), reason);
}

// junit.xml holds each program's standard error as the page shows it, saying how much it
// left out: 50 MB of lines from a host that passed, 3 MiB on one line from one that
// failed. A check a run cut short did not reach is a skipped case that says why.
TEST_F(KitFleet, JunitHoldsTheStandardErrorThePageShowsAndWhyCasesWereSkipped)
{
    auto line = [](size_t n) {
        const std::string number = std::to_string(n);
        return "frame " + std::string(7 - number.size(), '0') + number + " took 16 ms\n";  // one length
    };
    const size_t lines = 50'000'000 / line(1).size();
    SyntheticReport chatty;
    for (size_t n = 1; n <= lines; ++n) chatty.cube_stderr += line(n);
    host("chatty", synthetic_report(chatty));
    SyntheticReport one_line;
    one_line.cube_stderr = std::string(3u << 20, 'x');
    one_line.failed = {0};
    host("one-line", synthetic_report(one_line));
    SyntheticReport cut;
    cut.interrupted_in = report_format::kWav;
    host("cut", synthetic_report(cut));
    const RunResult r = run({KIT_FLEET_PROGRAM, results_}, std::chrono::seconds(60));
    EXPECT_EQ(r.status.code, 1) << r.status.describe() << "\n" << r.out << r.err;

    EXPECT_LT(fs::file_size(results_ + "/junit.xml"), 1u << 20);
    pugi::xml_document junit;
    ASSERT_TRUE(junit.load_file((results_ + "/junit.xml").c_str()));
    const pugi::xml_node all = junit.child("testsuites");
    auto err_of = [&](const char* host) {
        return std::string(all.find_child_by_attribute("testsuite", "name", host).child("system-err").text().as_string());
    };
    std::string first;
    for (size_t n = 1; n <= 20; ++n) first += line(n);
    EXPECT_EQ(err_of("chatty"), "== cube_demo ==\n" + first + "[... " + std::to_string(lines - 20) + " more lines, " +
                                    std::to_string((lines - 20) * line(1).size()) +
                                    " bytes, left out: the whole standard error is in chatty's report.json]\n");
    EXPECT_EQ(err_of("one-line"), "== cube_demo ==\n" + std::string(8192, 'x') + "\n[... 1 more line, " +
                                      std::to_string((3u << 20) - 8192) +
                                      " bytes, left out: the whole standard error is in one-line's report.json]\n");

    size_t skipped = 0;
    for (const pugi::xml_node test : all.find_child_by_attribute("testsuite", "name", "cut").children("testcase")) {
        if (!test.child("skipped")) continue;
        ++skipped;
        EXPECT_EQ(std::string(test.child("skipped").attribute("message").as_string()),
                  "not run: kit-check was interrupted during wav_playback_test (SIGTERM)")
            << test.attribute("name").as_string();
    }
    EXPECT_EQ(skipped, report_format::checks_made({}).size() - report_format::checks_made({}, report_format::kCube).size());
}

// What the run saw on the way, from each host's record: a report collected after the
// connection was lost, a run a restart cut short, a full report folder, a kit-check an
// earlier run started and this one took over; and the reports
// earlier runs left, collected now, each id once: one collected under two hosts' names,
// or also this run's report of its host, is one report.
TEST_F(KitFleet, SaysWhatTheRunSawInWordsAndCountsEachReportIdOnce)
{
    const std::string late_id = "0b6e4a1c-5d2f-4c1e-9a7b-1f2e3d4c5b6a", earlier_id = "7c1d2e3f-4a5b-4c6d-8e7f-0a1b2c3d4e5f";
    host("late", synthetic_report({}),
         R"({"version": 2, "host": "late", "reached": true, "stage": "done", "report_id": ")" + late_id +
             R"(", "faults": {"connection_lost": {"seconds": [12.2, 8.1]}, "collected_late": {}, "earlier_reports": {"ids": [")" +
             earlier_id + R"("]}}})");
    host("restarted", "",
         R"({"version": 2, "host": "restarted", "reached": true, "stage": "collect", "state": "stopped", "at": "wav_playback_test",
             "faults": {"restarted": {"during": "wav_playback_test"}}})");
    host("taken-over", synthetic_report({}),
         R"({"version": 2, "host": "taken-over", "reached": true, "stage": "done", "taken_over": true, "faults": {"from_earlier_run": {}}})");
    host("full", "",
         R"j({"version": 2, "host": "full", "reached": true, "stage": "start", "spool": "/var/lib/media-test-kit/reports",
             "faults": {"spool_full": {}}, "detail": "non-zero return code"})j");
    // A report.json that says passed from a run whose disk filled as it wrote the rest of
    // its report (a stopped run on it says it restarted too: the full disk is believed),
    // and one from a kit-check that ended with status 2 as it wrote the report.
    host("filled", synthetic_report({}),
         R"j({"version": 2, "host": "filled", "reached": true, "stage": "collect", "kit_check_status": 2,
             "faults": {"spool_full": {"during": "noting_the_machine"}, "restarted": {"during": "dexterity_test"}}})j");
    host("not-whole", synthetic_report({}), R"({"version": 2, "host": "not-whole", "reached": true, "stage": "done", "kit_check_status": 2})");
    // The earlier report, collected under two names, and this run's report of "late" again.
    SyntheticReport old;
    old.failed = {1};
    for (const auto& [name, id] : {std::pair{"late", earlier_id}, {"other", earlier_id}, {"late", late_id}}) {
        const std::string folder = results_ + "/earlier/" + name + "/" + id;
        fs::create_directories(folder);
        write_file(folder + "/report.json", synthetic_report(id == late_id ? SyntheticReport{} : old));
        write_file(folder + "/fleet-run.json",
                   R"({"version": 2, "host": ")" + std::string(name) + R"(", "from_earlier_run": true, "state": "ended"})");
        write_file(folder + "/index.html", "<!DOCTYPE html><title>earlier</title>");
    }

    const RunResult r = run({KIT_FLEET_PROGRAM, results_}, std::chrono::seconds(30));
    EXPECT_EQ(r.status.code, 1) << r.status.describe() << "\n" << r.out << r.err;
    const std::vector<std::string> lines = {
        "NO REPORT   filled: the host's report folder is full (it filled during noting how the machine served the kit)\n",
        "            filled: the host's report folder is full (it filled during noting how the machine served the kit)\n",
        "NO REPORT   full: the host's report folder is full\n",
        "            full: the host's report folder is full\n",
        "NO REPORT   not-whole: the report is not whole: kit-check ended with status 2\n",
        "PASSED      late: all " + std::to_string(kSyntheticChecks) + " checks passed\n",
        "            late: collected after the connection was lost for 20 s\n",
        "            late: collected a report an earlier run left on the host\n",
        "NO REPORT   restarted: cut short: the host restarted during wav_playback_test\n",
        "            taken-over: its kit-check was started by an earlier run, still running when this one came\n",
        "EARLIER     late: a report an earlier run left (" + earlier_id + "): failed\n",
    };
    for (const auto& line : lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "in:\n" << r.out;
    EXPECT_EQ(r.out.find("EARLIER     other"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(late_id), std::string::npos) << "this run's report counted again as an earlier one:\n" << r.out;

    const FleetPage page = render_fleet(results_ + "/index.html", dir_);
    ASSERT_EQ(page.errors, "");
    EXPECT_EQ(page.title, "Fleet check: FAILED");
    EXPECT_EQ(page.counts, "6 hosts: 2 passed, 0 failed, 4 without a readable report, 0 unreachable");
    EXPECT_EQ(page.why.at("restarted"), "cut short: the host restarted during wav_playback_test");
    EXPECT_EQ(page.why.at("full"), "the host's report folder is full");
    EXPECT_EQ(page.why.at("filled"), "the host's report folder is full (it filled during noting how the machine served the kit)");
    for (const char* words : {"collected after the connection was lost for 20 s", "Reports from earlier runs"})
        EXPECT_NE(page.text.find(words), std::string::npos) << words << " not in:\n" << page.text;
    size_t earlier = 0;
    for (auto at = page.text.find(earlier_id); at != std::string::npos; at = page.text.find(earlier_id, at + 1)) ++earlier;
    EXPECT_EQ(earlier, 1u) << page.text;
    EXPECT_TRUE(page.links.count("earlier/late/" + earlier_id + "/index.html")) << "no link to the earlier report";

    pugi::xml_document junit;
    ASSERT_TRUE(junit.load_file((results_ + "/junit.xml").c_str()));
    const pugi::xml_node all = junit.child("testsuites");
    EXPECT_EQ(std::string(all.find_child_by_attribute("testsuite", "name", "late").child("system-out").text().as_string()),
              "collected after the connection was lost for 20 s\ncollected a report an earlier run left on the host\n");
    const pugi::xml_node restarted = all.find_child_by_attribute("testsuite", "name", "restarted");
    EXPECT_EQ(std::string(restarted.child("testcase").child("error").attribute("message").as_string()),
              "no report: cut short: the host restarted during wav_playback_test");
}

// A host the run lost at any step is on the page, unreachable, with the step it was lost
// at, as the playbook's last play records it; the counts hold every host.
TEST_F(KitFleet, AHostLostAtAnyStepIsOnThePageWithTheStep)
{
    const std::vector<std::string> ids = {"reach", "copy_kit", "install_package", "install_deps", "start"};
    const std::vector<std::string> stages = {"reaching the host", "copying the kit folder", "installing the kit's package",
                                             "installing the packages the check needs", "running kit-check"};
    for (size_t i = 0; i < stages.size(); ++i)
        host("lost-" + std::to_string(i), "",
             R"({"version": 2, "host": "lost", "reached": false, "stage": ")" + ids[i] +
                 R"(", "faults": {"lost_on_the_way": {}}, "detail": "Data could not be sent to remote host"})");
    const RunResult r = run({KIT_FLEET_PROGRAM, results_}, std::chrono::seconds(30));
    EXPECT_EQ(r.status.code, 1) << r.out << r.err;
    const FleetPage page = render_fleet(results_ + "/index.html", dir_);
    ASSERT_EQ(page.errors, "");
    EXPECT_EQ(page.counts, "5 hosts: 0 passed, 0 failed, 0 without a readable report, 5 unreachable");
    for (size_t i = 0; i < stages.size(); ++i) {
        const std::string name = "lost-" + std::to_string(i);
        ASSERT_EQ(page.unreachable.count(name), 1u) << name << ":\n" << page.text;
        EXPECT_EQ(page.unreachable.at(name), "the connection was lost while " + stages[i] + ": Data could not be sent to remote host");
    }
}

// A results folder the previous release wrote: its fleet-run.json, without a version,
// has the stage and message as sentences and its faults as flags and lists. Each case is
// one host's record in both forms, side by side: kit-fleet says the same of both.
TEST_F(KitFleet, ReadsThePreviousReleasesRecordAsItsOwn)
{
    const struct {
        const char* name;
        bool report;  // a report.json beside the record
        const char* old_record;
        const char* record;
    } cases[] = {
        {"unreachable", false, R"j({"reached": false, "stage": "reaching the host", "message": "ssh: connect to host 10.0.0.9 port 22: No route to host"})j",
         R"j({"version": 2, "reached": false, "stage": "reach", "faults": {}, "detail": "ssh: connect to host 10.0.0.9 port 22: No route to host"})j"},
        {"lost", false, R"j({"reached": false, "stage": "copying the kit folder", "message": "the connection was lost while copying the kit folder: timed out"})j",
         R"j({"version": 2, "reached": false, "stage": "copy_kit", "faults": {"lost_on_the_way": {}}, "detail": "timed out"})j"},
        {"deps", false, R"j({"reached": true, "stage": "installing the packages the check needs", "message": "non-zero return code: E: no mirror"})j",
         R"j({"version": 2, "reached": true, "stage": "install_deps", "faults": {}, "detail": "non-zero return code: E: no mirror"})j"},
        {"no-report", false, R"j({"reached": true, "stage": "running kit-check", "kit_check_status": 2, "message": "kit-check ended with status 2 and wrote no report (its lines are in kit-check.log)"})j",
         R"j({"version": 2, "reached": true, "stage": "collect", "kit_check_status": 2, "faults": {"no_report": {"kit_check_status": 2}}})j"},
        {"deadline", false, R"j({"reached": true, "stage": "running kit-check", "message": "kit-check was still running at the deadline; its report stays on the host for the next run"})j",
         R"j({"version": 2, "reached": true, "stage": "collect", "faults": {"still_running_at_deadline": {}}})j"},
        {"not-back", false, R"j({"reached": true, "stage": "running kit-check", "faults": {"connection_lost_s": [30.5]}, "message": "the connection was lost and did not come back by the deadline (timed out); its report stays on the host for the next run"})j",
         R"j({"version": 2, "reached": true, "stage": "collect", "faults": {"connection_lost": {"seconds": [30.5]}, "connection_not_back": {}}, "detail": "timed out"})j"},
        {"restarted", false, R"j({"reached": true, "stage": "running kit-check", "faults": {"restarted_during": "setting up"}, "message": "cut short: the host restarted during setting up"})j",
         R"j({"version": 2, "reached": true, "stage": "collect", "faults": {"restarted": {"during": "setting_up"}}})j"},
        {"filled", true, R"j({"reached": true, "stage": "running kit-check", "kit_check_status": 1, "faults": {"spool_full": true, "spool_full_during": "noting how the machine served the kit", "collected_late": true, "connection_lost_s": [4, 5.5]}})j",
         R"j({"version": 2, "reached": true, "stage": "collect", "kit_check_status": 1, "faults": {"spool_full": {"during": "noting_the_machine"}, "collected_late": {}, "connection_lost": {"seconds": [4, 5.5]}}})j"},
        {"earlier", true, R"j({"reached": true, "stage": "done", "kit_check_status": 0, "faults": {"from_earlier_run": true, "earlier_reports": ["a", "b"]}})j",
         R"j({"version": 2, "reached": true, "stage": "done", "kit_check_status": 0, "faults": {"from_earlier_run": {}, "earlier_reports": {"ids": ["a", "b"]}}})j"},
    };
    for (const auto& c : cases) {
        host(std::string("old-") + c.name, c.report ? synthetic_report({}) : "", c.old_record);
        host(std::string("new-") + c.name, c.report ? synthetic_report({}) : "", c.record);
    }
    const RunResult r = run({KIT_FLEET_PROGRAM, results_}, std::chrono::seconds(30));
    EXPECT_EQ(r.status.code, 1) << r.out << r.err;
    // Each host's lines, by name: "STATE old-NAME: why" and its events.
    std::map<std::string, std::string> said;
    std::istringstream lines(r.out);
    const std::regex named("(old|new)-([a-z-]+): ");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, named)) said[m[1].str() + " " + m[2].str()] += m.prefix().str() + m.suffix().str() + "\n";
    }
    for (const auto& c : cases) {
        EXPECT_NE(said["new " + std::string(c.name)], "") << c.name << ":\n" << r.out;
        EXPECT_EQ(said["old " + std::string(c.name)], said["new " + std::string(c.name)]) << c.name;
    }
    EXPECT_NE(said["new filled"].find("the host's report folder is full (it filled during noting how the machine served the kit)"),
              std::string::npos) << said["new filled"];
    EXPECT_NE(said["new restarted"].find("cut short: the host restarted during setting up"), std::string::npos) << said["new restarted"];
}

// A report.json is read up to 64 MiB (kit-fleet(1)'s limit); one a byte larger makes its
// host unreadable, saying so, without being read. Both are whole reports, padded with
// the white space JSON allows after a value.
TEST_F(KitFleet, ReadsAReportUpTo64MiBAndNoLarger)
{
    constexpr size_t kLimit = 64u << 20;
    const std::string report = synthetic_report({});
    host("at-the-limit", report + std::string(kLimit - report.size(), ' '));
    host("over-the-limit", report + std::string(kLimit + 1 - report.size(), ' '));
    ASSERT_EQ(fs::file_size(results_ + "/hosts/at-the-limit/report.json"), kLimit);
    const RunResult r = run({KIT_FLEET_PROGRAM, results_}, std::chrono::seconds(60));
    EXPECT_EQ(r.status.code, 1) << r.status.describe() << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("PASSED      at-the-limit: all " + std::to_string(kSyntheticChecks) + " checks passed\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("NO REPORT   over-the-limit: report.json is larger than 64 MiB\n"), std::string::npos) << r.out;
}

// Host folders whose names a link must encode (a space, "#", "?", "%", "&", ";",
// letters beyond ASCII; the playbook uses none of them, but a results folder can hold
// them): every link of a failed host's row and of its failures, and a passed host's name
// in its group, leads, as the browser resolves it, to that host's own report.
TEST_F(KitFleet, LinksLeadToEachHostsOwnReportWhateverItsFolderIsCalled)
{
    const std::vector<std::string> names = {"lab 3#2", "50%", "what?now", "caf\xc3\xa9", "a&b;c", "plain"};
    SyntheticReport failing;
    failing.failed = {2};  // so that the host has a failures section with its own link
    for (const auto& name : names) {
        host(name, synthetic_report(failing));
        host(name + " ok", synthetic_report({}));
    }
    const RunResult r = run({KIT_FLEET_PROGRAM, results_}, std::chrono::seconds(60));
    EXPECT_EQ(r.status.code, 1) << r.status.describe() << "\n" << r.out << r.err;

    const FleetPage page = render_fleet(results_ + "/index.html", dir_);
    ASSERT_EQ(page.errors, "");
    const std::string hosts = fs::canonical(results_).string() + "/hosts/";
    for (const auto& name : names) {
        ASSERT_EQ(page.opens.count(name), 1u) << name << ": no links";
        // A link in each of its cells and one under its failures.
        EXPECT_EQ(page.opens.at(name).size(), size_t(kSyntheticChecks + 1)) << name;
        for (const auto& file : page.opens.at(name)) EXPECT_EQ(file, hosts + name + "/index.html") << name;
        // The passed host's one link: its name in its group.
        ASSERT_EQ(page.opens.count(name + " ok"), 1u) << name;
        EXPECT_EQ(page.opens.at(name + " ok"), std::vector<std::string>{hosts + name + " ok/index.html"}) << name;
    }
}

// The fleet page shows a failed program's standard error up to its first 20 lines, and
// "..." after them only when something was left out.
TEST(FleetPageStderr, ShowsTheFirstTwentyLinesAndMarksOnlyWhatWasCut)
{
    auto lines = [](int from, int to) {
        std::string out;
        for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\n";
        return out;
    };
    const struct {
        const char* what;
        std::string stderr_text;
        std::string shown;
    } cases[] = {
        {"a leading empty line", "\nVideo initialization failed\n", "\nVideo initialization failed\n"},
        {"exactly 20 lines", lines(1, 20), lines(1, 20)},
        {"20 lines without the last line end", lines(1, 19) + "line 20", lines(1, 19) + "line 20"},
        {"21 lines", lines(1, 21), lines(1, 20) + "..."},
        {"20 empty lines, then more", std::string(20, '\n') + "more\n", std::string(20, '\n') + "..."},
        {"one line", "Video initialization failed\n", "Video initialization failed\n"},
        {"one line of 9000 bytes", std::string(9000, 'x'), std::string(8192, 'x') + "..."},
        {"a letter across the 8192nd byte", std::string(8191, 'x') + "\xc3\xbc", std::string(8191, 'x') + "..."},
    };
    for (const auto& c : cases) {
        kit_fleet::Host h;
        h.name = "host";
        h.state = kit_fleet::Host::State::failed;
        h.checks = {{"cube.window", "cube_demo", "opens its 640x480 OpenGL window", report_format::Result::failed, "no window"}};
        h.programs = {{"cube_demo", c.stderr_text}};
        const std::string html = kit_fleet::fleet_html({{h}, {}, {}});
        const std::string open = "<pre class=\"stderr\">";
        const auto from = html.find(open);
        ASSERT_NE(from, std::string::npos) << c.what << ": no standard error on the page";
        const auto to = html.find("</pre>", from);
        EXPECT_EQ(html.substr(from + open.size(), to - from - open.size()), c.shown) << c.what;
    }
}

}  // namespace
}  // namespace test_support
