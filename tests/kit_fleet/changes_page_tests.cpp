// The fleet page with a history, opened in headless Chromium: it opens with what changed
// since the previous run (a check newly failing on many hosts after a planted Mesa
// update as one line with the versions counted, hosts recovering, lost, new and gone,
// or that nothing changed, or that the run is the history's first), each host's row
// shows its strip of runs and leads to its changes page, which says what changed on it
// since its last pass. Two nights of the synthetic fleet are written as the playbook
// leaves them, and the real kit-fleet reads each with one history.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "child.h"
#include "fleet_reports.h"
#include "headless_chromium.h"

namespace test_support {
using namespace kit;
namespace {

namespace fs = std::filesystem;

constexpr const char* kNight1 = "2027-01-03T03:00:00Z";
constexpr const char* kNight2 = "2027-01-04T03:00:00Z";
const std::string kNewMesa = "23.0.1-1";
const std::string kOldMesa = SyntheticReport{}.mesa_version;

// What the browser made of the page's section of changes, its strips and links.
struct ChangesOnPage {
    std::string heading, none, legend;
    struct Line {
        std::string kind;  // "break", or the kind of change
        size_t count = 0;
        std::string text;
        std::vector<std::pair<std::string, std::string>> links;  // host, the file it opens
    };
    std::vector<Line> lines;
    std::map<std::string, std::vector<std::string>> strips;  // host: each cell's "class title mark"
    std::map<std::string, std::string> change_links;         // host: the file its row's changes link opens
    long scroll_width = -1, client_width = -1, section_right = -1;
    std::string errors;
};

const char* const kProbe = R"(<!DOCTYPE html>
<html><body><pre id="result"></pre>
<iframe id="page" src="PAGE" width="1280" height="900"></iframe>
<script>
window.addEventListener('load', function () {
  var out = [];
  const file = function (a) {
    const url = new URL(a.href);
    return url.protocol === 'file:' ? decodeURIComponent(url.pathname) : a.href;
  };
  try {
    const d = document.getElementById('page').contentDocument;
    const s = d.getElementById('changes');
    if (s) {
      out.push('heading\t' + s.querySelector('h2').textContent);
      const none = s.querySelector('.changes-none');
      if (none) out.push('none\t' + none.textContent);
      const legend = s.querySelector('.strip-legend');
      if (legend) out.push('legend\t' + legend.textContent);
      for (const li of s.querySelectorAll('ul.changes > li')) {
        out.push('line\t' + (li.classList.contains('break') ? 'break' : li.dataset.kind) + '\t' + li.dataset.count + '\t' +
                 encodeURIComponent(li.textContent));
        for (const a of li.querySelectorAll('a')) out.push('link\t' + a.dataset.host + '\t' + file(a));
      }
      out.push('section\t' + Math.ceil(s.getBoundingClientRect().right));
    }
    for (const r of d.querySelectorAll('tr.host')) {
      const cells = [...r.querySelectorAll('.runs table.strip td')].map(
          c => (c.className || '-') + ' ' + c.title + ' ' + c.textContent);
      out.push('strip\t' + r.dataset.host + '\t' + encodeURIComponent(cells.join('\n')));
      const a = r.querySelector('.runs a.changes');
      if (a) out.push('changes\t' + r.dataset.host + '\t' + file(a));
    }
    out.push('width\t' + d.documentElement.scrollWidth + '\t' + d.documentElement.clientWidth);
  } catch (e) { out.push('error\t' + e); }
  document.getElementById('result').textContent = out.join('\n');
});
</script></body></html>
)";

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

ChangesOnPage read_changes_page(const std::string& page, const std::string& dir)
{
    ChangesOnPage p;
    for (const auto& line : lines_of(probe_in_browser(kProbe, page, dir, std::chrono::seconds(120)))) {
        const auto f = fields(line);
        if (f.empty()) continue;
        if (f[0] == "heading" && f.size() == 2) p.heading = f[1];
        else if (f[0] == "none" && f.size() == 2) p.none = f[1];
        else if (f[0] == "legend" && f.size() == 2) p.legend = f[1];
        else if (f[0] == "line" && f.size() == 4) p.lines.push_back({f[1], std::stoul(f[2]), percent_decoded(f[3]), {}});
        else if (f[0] == "link" && f.size() == 3 && !p.lines.empty()) p.lines.back().links.emplace_back(f[1], f[2]);
        else if (f[0] == "section" && f.size() == 2) p.section_right = std::stol(f[1]);
        else if (f[0] == "strip" && f.size() == 3) p.strips[f[1]] = lines_of(percent_decoded(f[2]));
        else if (f[0] == "changes" && f.size() == 3) p.change_links[f[1]] = f[2];
        else if (f[0] == "width" && f.size() == 3) {
            p.scroll_width = std::stol(f[1]);
            p.client_width = std::stol(f[2]);
        } else p.errors += line + "\n";
    }
    return p;
}

class FleetChangesPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (chromium().empty()) GTEST_FAIL() << "no chromium on PATH (scripts/install-deps test installs it), nor KIT_CHROMIUM";
    }

    // kit-fleet --history over a results folder; its lines.
    std::string kit_fleet(const std::string& results)
    {
        const RunResult r = run({KIT_FLEET_PROGRAM, "--history", history_, results}, std::chrono::seconds(120));
        EXPECT_LE(r.status.code, 1) << r.status.describe() << "\n" << r.err;
        EXPECT_EQ(r.err, "");
        return r.out;
    }

    // Two nights of `count` hosts, each read by kit-fleet with the history: the second's
    // page with what changed since the first, and the hosts' changes pages. `written`
    // runs once both nights' folders are written. Returns kit-fleet's lines for the second.
    std::string two_nights(int count, const SyntheticRun& night1, const SyntheticRun& night2,
                           const std::function<void()>& written = {})
    {
        write_synthetic_fleet(night1_, count, night1);
        write_synthetic_fleet(results_, count, night2);
        if (written) written();
        kit_fleet(night1_);
        return kit_fleet(results_);
    }

    ChangesOnPage page() { return read_changes_page(results_ + "/index.html", dir_.path()); }

    TempDir dir_{"kit-fleet-changes"};
    std::string results_ = dir_ / "results", night1_ = dir_ / "night1", history_ = dir_ / "fleet history.db";
};

std::string host_name(int i)
{
    return "ws-" + std::to_string(i);
}

// A night after Mesa's update reached one host in ten (those that passed), and cube's
// pictures broke on them; a host that failed before passes, one is lost, one is new and
// one gone. Its hosts as the section names them (at most 40 a line) and the files their
// links open.
struct Planted {
    std::vector<std::string> broken;  // by name
    SyntheticRun night1, night2;
};

Planted mesa_update(int count)
{
    Planted p;
    p.night1.id = "n1";
    p.night1.checked_at = kNight1;
    p.night1.gone = {count - 1};  // new on the second night
    p.night2.id = "n2";
    p.night2.checked_at = kNight2;
    p.night2.unreachable = {33};
    p.night2.gone = {44};
    p.night2.plant = [](int i, SyntheticReport& r) {
        if (i == 20) r.failed.clear();  // recovered
        if (i % 10 == 5) {
            r.mesa_version = kNewMesa;
            r.failed.insert(2);
        }
    };
    for (int i = 5; i < count; i += 10)
        if (i != 44 && i != count - 1) p.broken.push_back(host_name(i));
    std::sort(p.broken.begin(), p.broken.end());
    return p;
}

// The planted update on 200 hosts: one line for the check with the version's count, each
// newly failing host named there and not again, and a line for each other kind of change,
// every name leading to the host's changes page or, for a host that passes, its report.
TEST_F(FleetChangesPage, APlantedMesaUpdateIsOneLineAndEachKindOfChangeItsOwn)
{
    constexpr int kHosts = 200;
    const Planted planted = mesa_update(kHosts);
    const std::string lines = two_nights(kHosts, planted.night1, planted.night2);
    const size_t n = planted.broken.size();
    EXPECT_NE(lines.find("\nCHANGED     " + synthetic_check(2) + " newly fails on " + std::to_string(n) + " hosts: libgl1-mesa-dri " +
                         kOldMesa + " \u2192 " + kNewMesa + " on " + std::to_string(n) + " of " + std::to_string(n) + "\n"),
              std::string::npos)
        << lines;
    const ChangesOnPage p = page();
    ASSERT_EQ(p.errors, "");
    EXPECT_EQ(p.heading, std::string("What changed since the run of ") + kNight1);
    ASSERT_EQ(p.lines.size(), 5u) << "the break, recovered, newly unreachable, new, gone";
    const std::string check = synthetic_check(2);
    EXPECT_EQ(p.lines[0].kind, "break");
    EXPECT_EQ(p.lines[0].count, n);
    EXPECT_EQ(p.lines[0].text.rfind(check + " (", 0), 0u) << p.lines[0].text;
    EXPECT_NE(p.lines[0].text.find(") newly fails on " + std::to_string(n) + " hosts: libgl1-mesa-dri " + kOldMesa + " \u2192 " +
                                   kNewMesa + " on " + std::to_string(n) + " of " + std::to_string(n) + ". "),
              std::string::npos)
        << p.lines[0].text;
    const std::string hosts = fs::canonical(results_).string() + "/hosts/";
    std::vector<std::string> named;
    for (const auto& [h, file] : p.lines[0].links) {
        named.push_back(h);
        EXPECT_EQ(file, hosts + h + "/changes.html");
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    }
    EXPECT_EQ(named, planted.broken);  // 20 of them, all named
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> kinds = {
        {"recovered", "Recovered: they pass now, and did not in their last run: 1 host: ws-20", "ws-20", hosts + "ws-20/index.html"},
        {"newly-unreachable", "Newly unreachable: reached in their last run: 1 host: ws-33", "ws-33", hosts + "ws-33/changes.html"},
        {"new-host", "New: not in the history before: 1 host: " + host_name(kHosts - 1), host_name(kHosts - 1),
         hosts + host_name(kHosts - 1) + "/index.html"},
        {"gone", "Gone: in the previous run, not in this one: 1 host: ws-44", "", ""},
    };
    for (size_t i = 0; i < kinds.size(); ++i) {
        const auto& [kind, text, host, file] = kinds[i];
        const auto& line = p.lines[i + 1];
        EXPECT_EQ(line.kind, kind);
        EXPECT_EQ(line.count, 1u) << kind;
        EXPECT_EQ(line.text, text);
        if (host.empty()) {
            EXPECT_TRUE(line.links.empty()) << kind << ": a host gone has no page";
        } else {
            ASSERT_EQ(line.links.size(), 1u) << kind;
            EXPECT_EQ(line.links[0], (std::pair<std::string, std::string>{host, file}));
            EXPECT_TRUE(fs::is_regular_file(file)) << file;
        }
    }
    // The failed rows' strips: the night before and this one, each cell by state, titled.
    ASSERT_EQ(p.strips.count("ws-5"), 1u);
    EXPECT_EQ(p.strips.at("ws-5"), (std::vector<std::string>{std::string("passed the run of ") + kNight1 + ": passed \u2713",
                                                              "failed this run: failed \u2717"}));
    EXPECT_EQ(p.strips.at("ws-33"), (std::vector<std::string>{std::string("passed the run of ") + kNight1 + ": passed \u2713",
                                                               "unreachable this run: unreachable \u2013"}));
    EXPECT_EQ(p.change_links.at("ws-5"), hosts + "ws-5/changes.html");
    EXPECT_LE(p.scroll_width, p.client_width) << "the page scrolls sideways";
}

// What the browser made of a host's changes page.
struct HostChangesPage {
    std::string title, heading, state, scripts, pwned;
    std::vector<std::string> checks;                             // the checks that passed then and fail now
    std::vector<std::vector<std::string>> versions;              // package, then, now
    std::vector<std::string> strip;                              // "class title mark"
    std::vector<std::pair<std::string, std::string>> links;      // text, the file it opens
    std::string errors;
};

const char* const kHostProbe = R"(<!DOCTYPE html>
<html><body><pre id="result"></pre>
<iframe id="page" src="PAGE" width="1600" height="900"></iframe>
<script>
window.addEventListener('load', function () {
  var out = [];
  try {
    const d = document.getElementById('page').contentDocument;
    out.push('title\t' + d.title);
    out.push('heading\t' + d.querySelector('h1').textContent);
    out.push('state\t' + d.getElementById('state').textContent);
    out.push('scripts\t' + d.querySelectorAll('script').length);
    out.push('pwned\t' + d.defaultView.pwned);
    for (const li of d.querySelectorAll('#checks li')) out.push('check\t' + li.dataset.check);
    for (const r of d.querySelectorAll('table.versions tr[data-package]'))
      out.push('version\t' + [...r.children].map(c => c.textContent).join('\t'));
    for (const c of d.querySelectorAll('table.strip td')) out.push('strip\t' + (c.className || '-') + ' ' + c.title + ' ' + c.textContent);
    for (const a of d.querySelectorAll('a')) {
      const url = new URL(a.href);
      out.push('link\t' + a.textContent + '\t' + (url.protocol === 'file:' ? decodeURIComponent(url.pathname) : a.href));
    }
  } catch (e) { out.push('error\t' + e); }
  document.getElementById('result').textContent = out.join('\n');
});
</script></body></html>
)";

// A host's folder name in the probe's file: URL, each byte but letters, digits and "-._"
// percent-encoded.
std::string in_url(const std::string& name)
{
    std::string out;
    for (const unsigned char c : name) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += std::isalnum(c) || c == '-' || c == '.' || c == '_' ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    return out;
}

HostChangesPage read_host_page(const std::string& page, const std::string& dir)
{
    HostChangesPage p;
    for (const auto& line : lines_of(probe_in_browser(kHostProbe, page, dir, std::chrono::seconds(60)))) {
        const auto f = fields(line);
        if (f.empty()) continue;
        if (f[0] == "title" && f.size() == 2) p.title = f[1];
        else if (f[0] == "heading" && f.size() == 2) p.heading = f[1];
        else if (f[0] == "state" && f.size() == 2) p.state = f[1];
        else if (f[0] == "scripts" && f.size() == 2) p.scripts = f[1];
        else if (f[0] == "pwned" && f.size() == 2) p.pwned = f[1];
        else if (f[0] == "check" && f.size() == 2) p.checks.push_back(f[1]);
        else if (f[0] == "version" && f.size() == 4) p.versions.push_back({f[1], f[2], f[3]});
        else if (f[0] == "strip" && f.size() == 2) p.strip.push_back(f[1]);
        else if (f[0] == "link" && f.size() == 3) p.links.emplace_back(f[1], f[2]);
        else p.errors += line + "\n";
    }
    return p;
}

// Each host that does not pass and has a history gets a page of what changed on it since
// its last pass: the checks that broke and the versions changed (for a host whose folder
// name holds markup, as text), its strip, and links to its report and the fleet page;
// or, for one that failed in every run the history has, that no pass is recorded. A
// host that passes, or that the history has not seen, has none.
TEST_F(FleetChangesPage, EachHostThatFailsHasAPageOfWhatChangedOnItSinceItsLastPass)
{
    const std::string evil = "evil\"<b>'&amp; <img src=x onerror=\"window.pwned=1\">";
    const Planted planted = mesa_update(60);
    two_nights(60, planted.night1, planted.night2, [&] {
        // A host of a hostile name, as ws-5 both nights (its reports of ids of their own):
        // passed, then broken by the update.
        for (const std::string& night : {night1_, results_}) {
            const std::string folder = night + "/hosts/" + evil;
            fs::copy(night + "/hosts/ws-5", folder, fs::copy_options::recursive);
            std::string record = read_file(folder + "/fleet-run.json");
            record.replace(record.find("-ws-5\""), 6, "-evil\"");
            write_file(folder + "/fleet-run.json", record);
        }
        // A link planted where a page goes is replaced, not followed.
        write_file(dir_ / "outside.html", "untouched");
        fs::create_symlink(dir_ / "outside.html", results_ + "/hosts/ws-5/changes.html");
    });
    EXPECT_EQ(read_file(dir_ / "outside.html"), "untouched");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(results_ + "/hosts/ws-5/changes.html")));

    const std::string hosts = fs::canonical(results_).string() + "/hosts/";
    for (const std::string& name : {std::string("ws-5"), evil}) {
        const HostChangesPage p = read_host_page(results_ + "/hosts/" + in_url(name) + "/changes.html", dir_.path());
        ASSERT_EQ(p.errors, "") << name;
        EXPECT_EQ(p.title, "Changes on " + name);
        EXPECT_EQ(p.heading, "What changed on " + name);
        EXPECT_EQ(p.scripts, "0") << name;
        EXPECT_EQ(p.pwned, "undefined") << name;
        EXPECT_EQ(p.state, name + " failed in this run; its last pass was in the run of " + kNight1 + ".");
        EXPECT_EQ(p.checks, std::vector<std::string>{synthetic_check(2)});
        EXPECT_EQ(p.versions, (std::vector<std::vector<std::string>>{{"libgl1-mesa-dri:amd64", kOldMesa, kNewMesa}}));
        EXPECT_EQ(p.strip, (std::vector<std::string>{std::string("passed the run of ") + kNight1 + ": passed \u2713",
                                                      "failed this run: failed \u2717"}));
        EXPECT_EQ(p.links, (std::vector<std::pair<std::string, std::string>>{
                               {name + "'s report", hosts + name + "/index.html"}, {"the fleet page", fs::canonical(results_).string() + "/index.html"}}));
    }
    // On the fleet page, the hostile name is one of the break's, as text, its link
    // percent-encoded into its own folder.
    const ChangesOnPage fleet_page = page();
    ASSERT_EQ(fleet_page.errors, "");
    ASSERT_FALSE(fleet_page.lines.empty());
    const auto& names = fleet_page.lines[0].links;
    const auto named = std::find_if(names.begin(), names.end(), [&](const auto& l) { return l.first == evil; });
    ASSERT_NE(named, names.end()) << fleet_page.lines[0].text;
    EXPECT_EQ(named->second, hosts + evil + "/changes.html");
    EXPECT_NE(fleet_page.lines[0].text.find(evil), std::string::npos);

    // Failed both nights: no pass recorded, nothing to compare.
    const HostChangesPage never = read_host_page(results_ + "/hosts/ws-0/changes.html", dir_.path());
    ASSERT_EQ(never.errors, "");
    EXPECT_EQ(never.state, "ws-0 failed in this run; no pass of it is recorded in the history.");
    EXPECT_TRUE(never.checks.empty() && never.versions.empty());
    EXPECT_EQ(never.strip.size(), 2u);
    // Unreachable now: its page, without versions to compare.
    const HostChangesPage lost = read_host_page(results_ + "/hosts/ws-33/changes.html", dir_.path());
    ASSERT_EQ(lost.errors, "");
    EXPECT_EQ(lost.state.rfind("ws-33 unreachable in this run (ssh: connect to host ws-33 port 22: No route to host); its last pass", 0), 0u)
        << lost.state;
    // None for a host that passed, nor for one new to the history.
    EXPECT_FALSE(fs::exists(results_ + "/hosts/ws-3/changes.html"));
    EXPECT_FALSE(fs::exists(results_ + "/hosts/ws-59/changes.html"));
    EXPECT_FALSE(fs::exists(results_ + "/hosts/ws-20/changes.html"));
}

// A large site's two nights, 10,000 hosts: Mesa's update broke a check on the thousand
// hosts it reached, a hundred hosts recovered, a hundred were lost, a hundred are new and
// a hundred gone. In the browser, the section opens the page with a line for each, its
// count what was planted, at most 40 names a line and the rest counted, each name
// leading to the host's page, within the page's width.
TEST_F(FleetChangesPage, AtTenThousandHostsEachChangeIsOneCountedLineWithinThePagesWidth)
{
    constexpr int kHosts = 10000;
    SyntheticRun night1, night2;
    night1.id = "n1";
    night1.checked_at = kNight1;
    night2.id = "n2";
    night2.checked_at = kNight2;
    for (int i = 0; i < kHosts; i += 100) {
        night1.gone.insert(i + 66);
        night2.gone.insert(i + 44);
        night2.unreachable.insert(i + 33);
    }
    night2.plant = [](int i, SyntheticReport& r) {
        if (i % 100 == 20) r.failed.clear();
        if (i % 10 == 5) {
            r.mesa_version = kNewMesa;
            r.failed.insert(2);
        }
    };
    two_nights(kHosts, night1, night2);
    const ChangesOnPage p = page();
    ASSERT_EQ(p.errors, "");
    EXPECT_EQ(p.heading, std::string("What changed since the run of ") + kNight1);
    const std::vector<std::pair<std::string, size_t>> planted = {
        {"break", 1000}, {"recovered", 100}, {"newly-unreachable", 100}, {"new-host", 100}, {"gone", 100}};
    ASSERT_EQ(p.lines.size(), planted.size());
    const std::string hosts = fs::canonical(results_).string() + "/hosts/";
    for (size_t i = 0; i < planted.size(); ++i) {
        const auto& line = p.lines[i];
        EXPECT_EQ(line.kind, planted[i].first);
        EXPECT_EQ(line.count, planted[i].second) << line.kind;
        const std::string more = " and " + std::to_string(planted[i].second - 40) + " more";
        EXPECT_EQ(line.text.substr(line.text.size() - more.size()), more) << line.kind;
        if (line.kind == "gone") continue;  // no page of theirs in this run
        EXPECT_EQ(line.links.size(), 40u) << line.kind;
        for (const auto& [h, file] : line.links) {
            const std::string page = line.kind == "break" || line.kind == "newly-unreachable" ? "/changes.html" : "/index.html";
            EXPECT_EQ(file, hosts + h + page) << line.kind;
            EXPECT_TRUE(fs::is_regular_file(file)) << file;
        }
    }
    EXPECT_NE(p.lines[0].text.find(" newly fails on 1000 hosts: libgl1-mesa-dri " + kOldMesa + " \u2192 " + kNewMesa + " on 1000 of 1000. "),
              std::string::npos)
        << p.lines[0].text.substr(0, 300);
    EXPECT_GT(p.client_width, 0);
    EXPECT_LE(p.section_right, p.client_width) << "the section is wider than the page";
    EXPECT_LE(p.scroll_width, p.client_width) << "the page scrolls sideways";
    // A strip on each row: the 900 hosts failing still and the 1000 newly, the 100
    // unreadable, and the 200 unreachable.
    EXPECT_EQ(p.strips.size(), 900u + 1000u + 100u + 200u);
}

// A history of ten nights: each failing or unreachable row carries a strip of ten runs,
// and the hosts' table still fits a laptop's screen (the probe's frame is 1280 pixels wide).
TEST_F(FleetChangesPage, ATenNightStripFitsALaptopsWidth)
{
    constexpr int kHosts = 40;
    for (int n = 1; n <= 10; ++n) {
        SyntheticRun night;
        night.id = "n" + std::to_string(n);
        night.checked_at = "2027-01-" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "T03:00:00Z";
        fs::remove_all(results_);
        write_synthetic_fleet(results_, kHosts, night);
        kit_fleet(results_);
    }
    const ChangesOnPage p = page();
    ASSERT_EQ(p.errors, "");
    // ws-0, 10, 20, 30 failed, ws-1 not reached, ws-2 without a readable report.
    ASSERT_EQ(p.strips.size(), 6u);
    for (const auto& [host, cells] : p.strips) EXPECT_EQ(cells.size(), 10u) << host;
    EXPECT_GT(p.client_width, 0);
    EXPECT_LE(p.scroll_width, p.client_width) << "the page scrolls sideways";
}

// The same night twice: nothing changed, said so. And the history's first run: no
// earlier run to compare with. Neither has a line of changes; both keep the strips.
TEST_F(FleetChangesPage, SaysNothingChangedOrThatTheRunIsTheHistorysFirst)
{
    SyntheticRun night1, night2;
    night1.id = "n1";
    night1.checked_at = kNight1;
    night2.id = "n2";
    night2.checked_at = kNight2;
    two_nights(120, night1, night2);
    ChangesOnPage p = page();
    ASSERT_EQ(p.errors, "");
    EXPECT_EQ(p.none, std::string("Nothing changed since the run of ") + kNight1 + ".");
    EXPECT_TRUE(p.lines.empty());
    EXPECT_EQ(p.strips.at("ws-10").size(), 2u);

    fs::remove(history_);
    kit_fleet(results_);
    p = page();
    ASSERT_EQ(p.errors, "");
    EXPECT_EQ(p.heading, "What changed");
    EXPECT_EQ(p.none, "This is the first run the history holds: there is no earlier run to compare it with.");
    EXPECT_TRUE(p.lines.empty()) << "every host is new, and none is named as such";
    EXPECT_EQ(p.strips.at("ws-10"), std::vector<std::string>{"failed this run: failed \u2717"});
    EXPECT_TRUE(p.change_links.empty());
    EXPECT_FALSE(fs::exists(results_ + "/hosts/ws-10/changes.html"));
}

// Without a history the page is as it was: no section, no strips, no changes pages.
TEST_F(FleetChangesPage, WithoutAHistoryThePageHasNoneOfIt)
{
    write_synthetic_fleet(results_, 120);
    const RunResult r = run({KIT_FLEET_PROGRAM, results_}, std::chrono::seconds(60));
    ASSERT_EQ(r.status.code, 1) << r.status.describe() << "\n" << r.err;
    const std::string page = read_file(results_ + "/index.html");
    for (const char* part : {"id=\"changes\"", "class=\"strip\"", "last runs", "changes.html"})
        EXPECT_EQ(page.find(part), std::string::npos) << part;
    EXPECT_FALSE(fs::exists(results_ + "/hosts/ws-10/changes.html"));
}

}  // namespace
}  // namespace test_support
