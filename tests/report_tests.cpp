// kit-check run on a kit folder, and its report opened in a real browser (headless
// Chromium): the page renders, every picture in it loads, and the checks it marks as
// failed are exactly the ones that failed. Once on a working kit, once on a kit whose
// cube_demo cannot start its video driver. And the notes on how the kit was served:
// this stack's (llvmpipe, a private null sink) under the verdict, as failures with
// --strict, and gone for the sound when a pipe sink stands in for a sound card.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "child.h"
#include "kit_program.h"
#include "pulse.h"
#include "tune_match.h"
#include "wav.h"

namespace kit {
namespace {

namespace fs = std::filesystem;

// Chromium: $KIT_CHROMIUM, else the first of its usual names on PATH.
std::string chromium()
{
    if (const char* set = std::getenv("KIT_CHROMIUM"); set && *set) return set;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        for (const char* name : {"chromium", "chromium-browser"})
            if (access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    return "";
}

// What the browser made of the report, gathered by a page of the test's own that holds
// the report in a frame and lists, once everything has loaded, the title, the page's
// height, each image (source, natural and laid-out width) and each check with its class.
const char* const kProbePage = R"(<!DOCTYPE html>
<html><body><pre id="result"></pre>
<iframe id="report" src="REPORT" width="1300" height="900"></iframe>
<script>
window.addEventListener('load', function () {
  var out = [];
  try {
    var d = document.getElementById('report').contentDocument;
    out.push('title\t' + d.title);
    out.push('verdict\t' + d.querySelector('.verdict').textContent);
    for (const n of d.querySelectorAll('.notes li.note')) out.push('note\t' + n.dataset.note);
    out.push('height\t' + d.body.scrollHeight);
    for (const i of d.images)
      out.push('img\t' + i.getAttribute('src') + '\t' + i.naturalWidth + '\t' + Math.round(i.getBoundingClientRect().width));
    for (const r of d.querySelectorAll('tr.check'))
      out.push('check\t' + (r.classList.contains('fail') ? 'fail' : 'pass') + '\t' + r.dataset.check);
    for (const p of d.querySelectorAll('section'))
      out.push('stderr\t' + p.id + '\t' + p.querySelector('pre.stderr').textContent.split('\n')[0]);
  } catch (e) { out.push('error\t' + e); }
  document.getElementById('result').textContent = out.join('\n');
});
</script></body></html>
)";

struct Rendered {
    std::string title;
    std::string verdict;
    std::set<std::string> notes;  // the notes box's, by id
    long height = 0;
    struct Img { std::string src; long natural_width, width; };
    std::vector<Img> images;
    std::set<std::string> passed, failed;
    std::map<std::string, std::string> stderr_first_line;  // by program
    std::string errors;
};

std::string unescape(std::string s)
{
    const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities)
        for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) s.replace(at, std::strlen(from), to);
    return s;
}

std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
    return out;
}

Rendered render(const std::string& index_html, const TempDir& dir)
{
    std::string page = kProbePage;
    page.replace(page.find("REPORT"), 6, "file://" + index_html);
    write_file(dir / "probe.html", page);
    ChildOptions o;
    o.argv = {chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--user-data-dir=" + dir / "profile", "--allow-file-access-from-files",
              "--virtual-time-budget=10000", "--dump-dom", "file://" + dir / "probe.html"};
    if (geteuid() == 0) o.argv.insert(o.argv.begin() + 1, "--no-sandbox");
    o.unset_env = {"DISPLAY"};
    o.hard_timeout = std::chrono::seconds(60);
    const RunResult r = run(o);
    Rendered out;
    const auto b = r.out.find("<pre id=\"result\">"), e = r.out.find("</pre>");
    if (r.status.code != 0 || b == std::string::npos || e == std::string::npos) {
        out.errors = "chromium " + r.status.describe() + ": " + r.err.substr(0, 2000);
        return out;
    }
    std::istringstream in(unescape(r.out.substr(b + 17, e - b - 17)));
    for (std::string line; std::getline(in, line);) {
        const auto f = fields(line);
        if (f.empty()) continue;
        if (f[0] == "title" && f.size() > 1) out.title = f[1];
        else if (f[0] == "verdict" && f.size() > 1) out.verdict = f[1];
        else if (f[0] == "note" && f.size() > 1) out.notes.insert(f[1]);
        else if (f[0] == "height" && f.size() > 1) out.height = std::stol(f[1]);
        else if (f[0] == "img" && f.size() == 4) out.images.push_back({f[1], std::stol(f[2]), std::stol(f[3])});
        else if (f[0] == "check" && f.size() == 3) (f[1] == "fail" ? out.failed : out.passed).insert(f[2]);
        else if (f[0] == "stderr" && f.size() >= 2) out.stderr_first_line[f[1]] = f.size() > 2 ? f[2] : "";
        else out.errors += line + "\n";
    }
    return out;
}

// kit-check's own output: the checks it printed as passed and failed, its notes (by id),
// the totals line and the report.
struct Summary {
    std::set<std::string> passed, failed, notes;
    std::string totals;
    std::string report;
};

Summary summary_of(const std::string& out)
{
    Summary s;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("PASS ", 0) == 0) s.passed.insert(line.substr(5));
        if (line.rfind("FAIL ", 0) == 0) s.failed.insert(line.substr(5, line.find(" (") - 5));
        if (line.rfind("NOTE ", 0) == 0) s.notes.insert(line.substr(5, line.find(": ") - 5));
        if (line.find(" checks passed") != std::string::npos || line.find(" checks failed") != std::string::npos)
            s.totals = line;
        if (line.rfind("report: ", 0) == 0) s.report = line.substr(8);
    }
    return s;
}

class Report : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (chromium().empty()) GTEST_FAIL() << "no chromium on PATH (scripts/install-deps test installs it), nor KIT_CHROMIUM";
    }

    // Runs kit-check on `kit` without a display, as the run command does on a bare machine.
    RunResult check(const std::string& kit, const std::vector<std::string>& more = {})
    {
        ChildOptions o;
        o.argv = {KIT_CHECK_PROGRAM, "--kit", kit, "--report", dir_ / "report"};
        o.argv.insert(o.argv.end(), more.begin(), more.end());
        o.unset_env = {"DISPLAY", "PULSE_SERVER", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "SDL_AUDIO_DRIVER"};
        o.hard_timeout = std::chrono::seconds(120);
        return run(o);
    }

    // Every picture in the folder is on the page and loaded; every image on the page loaded.
    void expect_pictures_load(const Rendered& page, size_t at_least)
    {
        std::set<std::string> shown;
        for (const auto& i : page.images) {
            EXPECT_GT(i.natural_width, 0) << i.src << " did not load";
            EXPECT_GT(i.width, 0) << i.src << " is not laid out";
            shown.insert(i.src);
        }
        std::set<std::string> files;
        for (const auto& f : fs::directory_iterator(dir_ / "report"))
            if (f.path().extension() == ".png") files.insert(f.path().filename().string());
        EXPECT_EQ(shown, files);
        EXPECT_GE(files.size(), at_least);
    }

    TempDir dir_{"kit-report-test"};
};

// What kit-check notes on its own stack: Mesa's llvmpipe under Xvfb, its private null sink.
const std::set<std::string> kStackNotes = {"software-opengl", "null-sink"};

TEST_F(Report, WorkingKitPassesWithTheStacksNotesAndItsReportShowsEveryPicture)
{
    const RunResult r = check(kit_dir());
    const Summary s = summary_of(r.out);
    EXPECT_EQ(r.status.code, 0) << r.status.describe() << "\n" << r.out << r.err;
    EXPECT_TRUE(s.failed.empty());
    EXPECT_EQ(s.notes, kStackNotes) << r.out;
    EXPECT_EQ(s.totals, "all " + std::to_string(s.passed.size()) + " checks passed, with 2 notes");
    ASSERT_EQ(s.report, fs::canonical(dir_ / "report/index.html").string()) << r.out;

    const Rendered page = render(s.report, dir_);
    ASSERT_EQ(page.errors, "");
    EXPECT_EQ(page.title, "Workstation check: passed");
    EXPECT_EQ(page.verdict, "Every check passed, with 2 notes");
    EXPECT_EQ(page.notes, kStackNotes) << "the notes box under the verdict";
    EXPECT_GT(page.height, 2000) << "the page did not lay out its sections";
    EXPECT_EQ(page.passed, s.passed) << "the page and the summary list other checks";
    EXPECT_TRUE(page.failed.empty());
    // 3 turning and 1 paused cube, 2 sound pictures, at least 7 targets.
    expect_pictures_load(page, 13);
    EXPECT_EQ(page.stderr_first_line.at("cube_demo"), "(nothing)");
    for (const char* wav : {"wav-recording.wav", "music_game.wav"})
        EXPECT_GT(parse_wav(read_file(dir_ / "report/" + wav)).seconds(), 3.0) << wav;
}

TEST_F(Report, KitWithABrokenVideoDriverListsExactlyTheCubesFailures)
{
    // A copy of the kit whose cube_demo is started with a video driver that does not
    // exist, so it fails at once with its own line on standard error.
    const std::string kit = dir_ / "kit";
    fs::copy(kit_dir(), kit, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::rename(kit + "/cube_demo", kit + "/cube_demo.real");
    write_file(kit + "/cube_demo", "#!/bin/sh\nSDL_VIDEODRIVER=nosuchdriver exec \"$(dirname \"$0\")/cube_demo.real\" \"$@\"\n");
    fs::permissions(kit + "/cube_demo", fs::perms::owner_all);

    const RunResult r = check(kit);
    const Summary s = summary_of(r.out);
    EXPECT_EQ(r.status.code, 1) << r.status.describe() << "\n" << r.out << r.err;
    ASSERT_FALSE(s.failed.empty()) << r.out;
    for (const auto& f : s.failed) EXPECT_EQ(f.rfind("cube_demo: ", 0), 0u) << "failed besides the cube: " << f;
    EXPECT_NE(r.out.find("Video initialization failed"), std::string::npos) << "the reason is not in the summary:\n" << r.out;

    const Rendered page = render(s.report, dir_);
    ASSERT_EQ(page.errors, "");
    EXPECT_EQ(page.title, "Workstation check: FAILED");
    EXPECT_EQ(page.failed, s.failed) << "the page lists other failures than happened";
    EXPECT_EQ(page.passed, s.passed);
    EXPECT_EQ(page.stderr_first_line.at("cube_demo").rfind("Video initialization failed: ", 0), 0u)
        << page.stderr_first_line.at("cube_demo");
    expect_pictures_load(page, 9);  // no cube, but the sound and the targets
}

TEST_F(Report, StrictCountsEachNoteAsAFailure)
{
    const RunResult r = check(kit_dir(), {"--strict"});
    const Summary s = summary_of(r.out);
    EXPECT_EQ(r.status.code, 1) << r.status.describe() << "\n" << r.out << r.err;
    EXPECT_TRUE(s.failed.empty()) << "the checks themselves passed:\n" << r.out;
    EXPECT_EQ(s.notes, kStackNotes) << r.out;
    EXPECT_EQ(s.totals, "all " + std::to_string(s.passed.size()) + " checks passed, but 2 notes count as failures (--strict)");

    const Rendered page = render(s.report, dir_);
    ASSERT_EQ(page.errors, "");
    EXPECT_EQ(page.title, "Workstation check: FAILED");
    EXPECT_EQ(page.verdict, "Every check passed, but 2 notes count as failures (--strict)");
    EXPECT_EQ(page.notes, kStackNotes);
}

bool has_sound_card()
{
    std::istringstream in(fs::exists("/proc/asound/cards") ? read_file("/proc/asound/cards") : "");
    for (std::string line; std::getline(in, line);)
        if (const auto at = line.find_first_not_of(' '); at != std::string::npos && std::isdigit(static_cast<unsigned char>(line[at])))
            return true;
    return false;
}

// A sound server of the test's own whose default sink is a pipe, as a card's would be a
// device: the sound goes somewhere (a file the test reads), so nothing is noted about a
// null sink, and kit-check still checks the tune it recorded from that sink.
TEST_F(Report, APipeSinkStandingInForASoundCardIsNoNullSink)
{
    PulseServer pulse;
    const std::string fifo = dir_ / "card.fifo";
    ChildOptions load;
    load.argv = {"pactl", "load-module", "module-pipe-sink", "sink_name=card", "file=" + fifo, "format=s16be", "rate=22050",
                 "channels=1", "use_system_clock_for_timing=yes"};
    load.set_env = pulse.client_env();
    load.hard_timeout = std::chrono::seconds(10);
    ASSERT_EQ(run(load).status.code, 0);
    load.argv = {"pactl", "set-default-sink", "card"};
    ASSERT_EQ(run(load).status.code, 0);
    // The pipe's reader, as a sound card takes what the sink sends it.
    ChildOptions reader;
    reader.argv = {"cat", fifo};
    reader.capture_stdout = true;
    reader.hard_timeout = std::chrono::seconds(150);
    Child card(reader);

    const RunResult r = check(kit_dir(), {"--pulse-server", pulse.client_env().at("PULSE_SERVER")});
    const Summary s = summary_of(r.out);
    EXPECT_EQ(r.status.code, 0) << r.status.describe() << "\n" << r.out << r.err;
    EXPECT_TRUE(s.failed.empty()) << r.out;
    EXPECT_TRUE(s.passed.count("wav_playback_test: the recording holds the whole tune")) << r.out;
    std::set<std::string> expected{"software-opengl"};
    if (!has_sound_card()) expected.insert("no-sound-card");  // nothing here plays what the pipe carries
    EXPECT_EQ(s.notes, expected) << r.out;

    card.kill_now();
    const Signal piped = to_signal(card.stdout_text(), PcmFormat{22050, 1, 16, true});
    const TuneMatch m = match_tune(piped, to_signal(parse_wav(read_file(kit_dir() + "/music_game.wav"))));
    EXPECT_TRUE(m.passed()) << "what the pipe carried: " << m.describe();
}

}  // namespace
}  // namespace kit
