// kit-check --guided with a stand-in for the person: kit-check runs on a pseudo-terminal,
// as when started from a terminal window; the test reads its questions there and types
// the answers, presses the space bar in the cube's window and clicks the dexterity
// test's targets through XTEST, as a person would. The report is then opened in
// headless Chromium. And kit-check --listen on a sound server with a room between the
// sink played into and the default input: a delayed, quieter loop with noise over it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "browser.h"
#include "dexterity_model.h"
#include "kit_test.h"
#include "pulse.h"
#include "targets.h"

namespace test_support {
using namespace kit;
namespace {

namespace fs = std::filesystem;

constexpr auto kQuestionWait  = 90s;   // from one question to the next: a whole program may run between
constexpr auto kCheckTimeout  = 170s;  // kit-check's hard deadline
// The program takes a click from its queue at its next poll, 10 ms apart: on a loaded
// machine, up to tens of milliseconds after the click was sent. The plan's delays and
// the targets' lifetimes differ by more.
constexpr double kPollSlackMs = 100;

// What the stand-in for the person does with each of the ten targets: click its middle
// after a delay, click beside it after a delay, or leave it to expire.
enum class Act { hit, miss, leave };
struct Plan {
    Act act;
    int delay_ms;  // after the target was first seen on screen
};
const Plan kPlan[] = {{Act::hit, 200}, {Act::hit, 420}, {Act::miss, 260}, {Act::hit, 650}, {Act::leave, 0},
                      {Act::hit, 310}, {Act::miss, 540}, {Act::hit, 900}, {Act::hit, 250}, {Act::hit, 480}};

// A click as the stand-in sent it.
struct Sent {
    Act act;
    int x = 0, y = 0;       // window coordinates
    double reaction_ms = 0; // from the first grab showing the target to the click
    long long seen_us = 0;  // that grab and the click, on the probe's clock (CLOCK_MONOTONIC)
    long long sent_us = 0;
};

class Guided : public KitTest {
protected:
    void SetUp() override
    {
        KitTest::SetUp();
        if (chromium().empty()) GTEST_FAIL() << "no chromium on PATH (scripts/install-deps test installs it), nor KIT_CHROMIUM";
        pulse_ = std::make_unique<PulseServer>();
    }

    void TearDown() override
    {
        // The terminal's transcript and the report, kept whatever the result.
        if (kit_check_) write_file(artifacts_dir() + "/transcript.txt", kit_check_->stdout_text());
        std::error_code ec;
        fs::remove_all(artifacts_dir() + "/report", ec);
        fs::copy(dir_ / "report", artifacts_dir() + "/report", fs::copy_options::recursive, ec);
        kit_check_.reset();
        KitTest::TearDown();
    }

    // Starts kit-check on this test's display and sound server; on a terminal when `guided`.
    Child& start(const std::vector<std::string>& args, bool guided)
    {
        std::vector<std::string> all = {"--report", dir_ / "report", "--display", x_server_->display(), "--pulse-server",
                                        pulse_->client_env().at("PULSE_SERVER")};
        if (guided) all.push_back("--guided");
        all.insert(all.end(), args.begin(), args.end());
        ChildOptions o;
        o.set_env = pulse_->client_env();
        o.terminal = guided;
        o.capture_stdout = true;
        o.hard_timeout = kCheckTimeout;
        kit_check_ = start_kit_check(all, o);
        return *kit_check_;
    }

    // Waits for `text` on the terminal after what was read so far.
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = kQuestionWait)
    {
        const auto at = kit_check_->wait_for_stdout(text, timeout, read_);
        if (!at) {
            ADD_FAILURE() << "no \"" << text << "\" on the terminal; it shows:\n" << kit_check_->stdout_text().substr(read_);
            return false;
        }
        read_ = *at;
        return true;
    }

    // Waits for the question and types the reply (nothing at all for an empty reply).
    void answer(const std::string& question, const std::string& reply)
    {
        if (wait_for(question + " [y/n/s] ") && !reply.empty()) kit_check_->type(reply + "\n");
    }

    // Presses the space bar when asked to (kit-check gave the cube's window the focus).
    void press_space_when_asked()
    {
        if (wait_for("press the space bar")) x_->input.key_tap(XK_space);
    }

    // Deals with the dexterity test's ten targets as kPlan says; returns what was sent.
    std::vector<Sent> click_targets(bool follow_plan)
    {
        std::vector<Sent> sent;
        if (!wait_for("Click each one")) return sent;
        const pid_t program = started_by(kit_check_->pid(), "dexterity_test", 20s);
        const auto w = x_->windows.wait_for_window(program, dexterity::kWidth, dexterity::kHeight, 20s);
        if (!w) {
            ADD_FAILURE() << "no dexterity_test window";
            return sent;
        }
        watch(*w);
        std::optional<Box> previous;
        for (const Plan& p : kPlan) {
            const auto seen = wait_for_target(*x_, *w, previous, 5s);
            if (!seen) {
                ADD_FAILURE() << "target " << sent.size() + 1 << " did not appear";
                break;
            }
            previous = seen->box;
            const Act act = follow_plan ? p.act : Act::leave;
            if (act == Act::leave) {
                sent.push_back({act});
                continue;
            }
            const Box& b = seen->box;
            const int x = act == Act::hit ? b.x + b.w / 2 : (b.x + b.w / 2 < 320 ? 620 : 20);
            const int y = act == Act::hit ? b.y + b.h / 2 : 240;
            std::this_thread::sleep_until(seen->seen_at + std::chrono::milliseconds(p.delay_ms));
            x_->input.move_pointer(*w, x, y);
            const auto at = Clock::now();
            x_->input.button_down(1);
            x_->input.button_up(1);
            sent.push_back({act, x, y, std::chrono::duration<double, std::milli>(at - seen->seen_at).count(),
                            to_probe_us(seen->seen_at), to_probe_us(at)});
        }
        return sent;
    }

    ExitStatus finish()
    {
        return expect_exit(*kit_check_, kCheckTimeout);
    }

    TempDir dir_{"kit-guided-test"};
    std::unique_ptr<PulseServer> pulse_;
    std::unique_ptr<Child> kit_check_;
    size_t read_ = 0;
};

const char* const kCubeQuestion = "Is a colour cube turning in a window?";
const char* const kTuneQuestion = "Did you hear a short tune from the speakers or headphones?";
const char* const kPointerQuestion = "Did the pointer follow your hand, and did the squares you clicked go away?";

TEST_F(Guided, AnsweredYesThroughoutPassesAndTheTableHoldsTheClicksSent)
{
    start({"--listen"}, true);
    // Enter alone repeats the question.
    answer(kCubeQuestion, "");
    kit_check_->type("\n");
    answer(kCubeQuestion, "y");
    press_space_when_asked();
    EXPECT_TRUE(wait_for("The picture stopped at"));
    answer(kTuneQuestion, "Yes");  // as a person types it
    const std::vector<Sent> sent = click_targets(true);
    answer(kPointerQuestion, "y");
    const ExitStatus status = finish();
    const std::string out = kit_check_->stdout_text();
    const KitCheckOutput s = kit_check_output(out);
    // What the guided check is about, whatever the tune's checks said on a busy machine.
    const std::set<std::string> failed = failed_but_for_load(s);
    EXPECT_EQ(status.code, s.failed.empty() ? 0 : 1) << status.describe() << "\n" << out;
    EXPECT_TRUE(failed.empty()) << out;
    // The only check skipped: no microphone on a sound server whose default input is the
    // monitor of the sink played into.
    EXPECT_EQ(s.skipped, std::set<std::string>{"wav.heard-by-microphone"}) << out;
    for (const char* c : {"cube.seen-by-person", "cube.pause", "wav.heard-by-person", "wav.matches-file",
                          "dexterity.pointer-by-person", "dexterity.clicks-answered", "dexterity.targets-on-screen"})
        EXPECT_TRUE(s.passed.count(c) || (s.failed.count(c) && !failed.count(c))) << c << " did not pass:\n" << out;

    ASSERT_FALSE(s.report.empty()) << out;
    const Rendered page = render(s.report, dir_);
    ASSERT_EQ(page.errors, "");
    EXPECT_EQ(page.title, s.failed.empty() ? "Workstation check: passed" : "Workstation check: FAILED");
    EXPECT_EQ(page.passed, s.passed);
    EXPECT_EQ(page.skipped, s.skipped);
    EXPECT_EQ(page.by_person, (std::set<std::string>{"cube.seen-by-person", "wav.heard-by-person", "dexterity.pointer-by-person"}));
    EXPECT_TRUE(page.doubts.empty());
    // report.json and junit.xml hold the person's checks as the person's.
    const MachineReadable m = expect_machine_readable(dir_ / "report", s);
    report_format::RunKind guided_and_listening;
    guided_and_listening.guided = true;
    guided_and_listening.listen = true;
    expect_as_the_table(m, guided_and_listening);
    EXPECT_EQ(m.verdict, s.failed.empty() ? "passed" : "failed");
    for (const auto& [check, by] : m.judged_by) EXPECT_EQ(by, page.by_person.count(check) ? "person" : "kit-check") << check;
    bool picture = false;
    for (const auto& i : page.images) {
        EXPECT_GT(i.natural_width, 0) << i.src << " did not load";
        picture = picture || (i.src == "dexterity-clicks.png" && i.natural_width == dexterity::kWidth);
    }
    EXPECT_TRUE(picture) << "no picture of the targets and clicks";

    // The table: one row per target, each the outcome of what was sent, the click where
    // it was sent; the program's update of the target before the test first saw it, its
    // taking of the click at a poll just after the click was sent, the reaction time the
    // span between the two.
    ASSERT_EQ(sent.size(), std::size(kPlan));
    ASSERT_EQ(page.targets.size(), sent.size()) << out;
    std::vector<double> reactions;
    for (size_t i = 0; i < sent.size(); ++i) {
        const auto& row = page.targets[i];
        const char* expected = sent[i].act == Act::hit ? "hit" : sent[i].act == Act::miss ? "miss" : "expired";
        EXPECT_EQ(row.at("outcome"), expected) << "target " << i + 1;
        if (sent[i].act == Act::leave) {
            EXPECT_EQ(row.at("click"), "") << "target " << i + 1;
            continue;
        }
        EXPECT_EQ(row.at("click"), std::to_string(sent[i].x) + "," + std::to_string(sent[i].y)) << "target " << i + 1;
        const long long shown = std::stoll(row.at("shown_us")), taken = std::stoll(row.at("click_us"));
        EXPECT_LE(shown, sent[i].seen_us) << "target " << i + 1 << ": updated after the test saw it";
        EXPECT_GE(taken, sent[i].sent_us) << "target " << i + 1 << ": taken before it was sent";
        EXPECT_LE(taken - sent[i].sent_us, kPollSlackMs * 1000) << "target " << i + 1;
        const double reported = std::stod(row.at("reaction_ms"));
        EXPECT_NEAR(reported, static_cast<double>(taken - shown) / 1000, 0.06) << "target " << i + 1;
        EXPECT_GE(reported, sent[i].reaction_ms - 0.1) << "target " << i + 1;
        reactions.push_back(reported);
    }
    std::sort(reactions.begin(), reactions.end());
    const size_t n = reactions.size();
    const double median = n % 2 ? reactions[n / 2] : (reactions[n / 2 - 1] + reactions[n / 2]) / 2;
    int hits = 0, targets = 0;
    double median_shown = 0, slowest_shown = 0;
    ASSERT_EQ(std::sscanf(page.dexterity_results.c_str(), "Hit rate %d of %d (70 %%); reaction time median %lf ms, slowest %lf ms",
                          &hits, &targets, &median_shown, &slowest_shown),
              4)
        << page.dexterity_results;
    EXPECT_EQ(hits, 7);
    EXPECT_EQ(targets, 10);
    EXPECT_NEAR(median_shown, median, 0.6);
    EXPECT_NEAR(slowest_shown, reactions.back(), 0.6);
}

TEST_F(Guided, NoToTheTuneFailsOnlyThatCheckAndSkippedQuestionsShowAsSkipped)
{
    start({"--answer-timeout", "3"}, true);
    answer(kCubeQuestion, "s");
    press_space_when_asked();
    answer(kTuneQuestion, "No");
    click_targets(false);            // nobody clicks: every target expires
    answer(kPointerQuestion, "");    // and nobody answers
    EXPECT_TRUE(wait_for("(no answer within 3 s: skipped)"));
    const ExitStatus status = finish();
    const std::string out = kit_check_->stdout_text();
    const KitCheckOutput s = kit_check_output(out);
    EXPECT_EQ(status.code, 1) << status.describe() << "\n" << out;
    EXPECT_EQ(failed_but_for_load(s), std::set<std::string>{"wav.heard-by-person"}) << out;
    EXPECT_EQ(s.skipped, (std::set<std::string>{"cube.seen-by-person", "dexterity.clicks-answered", "dexterity.pointer-by-person"}))
        << out;
    // What the "no" puts in doubt follows from the sound server's evidence: the tune
    // recorded whole, or (a dropout on a busy machine) not.
    const bool recorded_whole = s.passed.count("wav.whole-tune") && s.passed.count("wav.matches-file");
    const char* const doubt = recorded_whole
                                  ? "the sound reached the sound server, but the person heard nothing: look at the output "
                                    "device and the volume"
                                  : "the sound did not reach the sound server whole either: the fault lies before the "
                                    "speakers (the program, SDL's audio driver or the sound server); see its checks";
    EXPECT_NE(out.find(std::string("in doubt: ") + doubt), std::string::npos) << out;
    EXPECT_NE(out.find("the person answered no"), std::string::npos) << out;

    ASSERT_FALSE(s.report.empty()) << out;
    const Rendered page = render(s.report, dir_);
    ASSERT_EQ(page.errors, "");
    EXPECT_EQ(page.title, "Workstation check: FAILED");
    EXPECT_EQ(page.failed, s.failed);
    EXPECT_EQ(page.skipped, s.skipped);
    // The sound server's evidence beside the person's answer, as printed.
    for (const char* c : {"wav.matches-file", "wav.whole-tune"})
        EXPECT_EQ(page.passed.count(c), s.passed.count(c)) << c;
    EXPECT_EQ(page.doubts, std::vector<std::string>{doubt});
    const MachineReadable m = expect_machine_readable(dir_ / "report", s);
    expect_as_the_table(m);
    EXPECT_EQ(m.verdict, "failed");
    EXPECT_EQ(m.judged_by.at("wav.heard-by-person"), "person");
    EXPECT_EQ(m.judged_by.at("dexterity.pointer-by-person"), "person");
    EXPECT_EQ(page.targets.size(), std::size(kPlan));
    for (const auto& row : page.targets) EXPECT_EQ(row.at("outcome"), "expired");
    EXPECT_EQ(page.dexterity_results.rfind("Hit rate 0 of 10 (0 %); no clicks", 0), 0u) << page.dexterity_results;
}

// Another window over the left half of the dexterity test's window once the person's
// count began: the targets shown under it, which the person cannot see, are left to
// expire and not counted against them; the others, clicked, are all hits.
TEST_F(Guided, TargetsUnderAnotherWindowAreNotCountedAgainstThePerson)
{
    start({"--answer-timeout", "3"}, true);
    answer(kCubeQuestion, "y");
    press_space_when_asked();
    answer(kTuneQuestion, "y");
    ASSERT_TRUE(wait_for("Click each one"));
    const pid_t program = started_by(kit_check_->pid(), "dexterity_test", 20s);
    const auto w = x_->windows.wait_for_window(program, dexterity::kWidth, dexterity::kHeight, 20s);
    ASSERT_TRUE(w) << "no dexterity_test window";
    watch(*w);
    constexpr int kCovered = dexterity::kWidth / 2;
    Display* d = x_->raw();
    const Window cover = XCreateSimpleWindow(d, DefaultRootWindow(d), w->x, w->y, kCovered, dexterity::kHeight, 0, 0,
                                             WhitePixel(d, DefaultScreen(d)));
    XMapRaised(d, cover);
    x_->sync();
    // Clicks every target seen wholly beside the cover until the count ends.
    int clicked = 0;
    std::optional<Box> previous;
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline && kit_check_->stdout_text().find(kPointerQuestion, read_) == std::string::npos) {
        const auto seen = wait_for_target(*x_, *w, previous, 500ms, [&](const Box& b) { return b.x >= kCovered; });
        if (!seen) continue;
        previous = seen->box;
        std::this_thread::sleep_until(seen->seen_at + 250ms);
        x_->input.click(*w, seen->box.x + seen->box.w / 2, seen->box.y + seen->box.h / 2);
        ++clicked;
    }
    answer(kPointerQuestion, "y");
    XDestroyWindow(d, cover);
    x_->sync();
    finish();
    const std::string out = kit_check_->stdout_text();
    const KitCheckOutput s = kit_check_output(out);
    ASSERT_LT(clicked, 10) << "no target was shown under the cover";
    EXPECT_TRUE(s.passed.count("dexterity.clicks-answered")) << out;
    EXPECT_TRUE(s.passed.count("dexterity.targets-on-screen")) << out;
    ASSERT_FALSE(s.report.empty()) << out;
    const Rendered page = render(s.report, dir_);
    ASSERT_EQ(page.targets.size(), 10u) << out;
    int hits = 0, hidden = 0;
    for (const auto& row : page.targets) {
        hits += row.at("outcome") == "hit";
        hidden += row.at("outcome") == "hidden";
    }
    // Each of the ten was hit or hidden (a click may have caught the eleventh target
    // before kit-check ended the program), and the hit rate counts the ones in sight.
    EXPECT_EQ(hits + hidden, 10);
    EXPECT_GE(hidden, 1);
    EXPECT_GE(hits, clicked - 1);
    const std::string rate = "Hit rate " + std::to_string(hits) + " of " + std::to_string(hits) + " (100 %)";
    EXPECT_EQ(page.dexterity_results.rfind(rate, 0), 0u) << page.dexterity_results;
}

// Cut short by Ctrl-C while the person is asked about the tune: the report keeps the
// tune's own checks, made before the question, and the person's answer about the cube;
// the person's check of the tune and all of dexterity_test are not run.
TEST_F(Guided, CutShortAtTheTuneQuestionKeepsTheChecksMadeBeforeIt)
{
    start({}, true);
    answer(kCubeQuestion, "y");
    press_space_when_asked();
    ASSERT_TRUE(wait_for(std::string(kTuneQuestion) + " [y/n/s] "));
    kit_check_->signal(SIGINT);
    const auto status = kit_check_->wait_exit(10s);
    ASSERT_TRUE(status) << "kit-check still ran 10 s after SIGINT";
    EXPECT_EQ(status->code, 128 + SIGINT) << status->describe() << "\n" << kit_check_->stderr_text();
    const std::string out = kit_check_->stdout_text();
    const KitCheckOutput s = kit_check_output(out);
    EXPECT_NE(out.find("kit-check was interrupted during wav_playback_test (SIGINT)"), std::string::npos) << out;
    EXPECT_TRUE(s.passed.count("cube.seen-by-person")) << out;
    for (const char* c : {"wav.plays", "wav.whole-tune"})
        EXPECT_TRUE(s.passed.count(c) || s.failed.count(c)) << c << " was lost:\n" << out;
    EXPECT_EQ(s.not_run.count("wav.heard-by-person"), 1u) << out;
    size_t dexterity_not_run = 0;
    for (const auto& c : s.not_run) dexterity_not_run += c.rfind("dexterity.", 0) == 0;
    report_format::RunKind guided;
    guided.guided = true;
    EXPECT_EQ(dexterity_not_run, report_format::checks_made(guided, report_format::kDexterity).size()) << out;
    const MachineReadable m = expect_machine_readable(dir_ / "report", s);
    expect_as_the_table(m);
    EXPECT_NE(read_file(dir_ / "report/index.html").find("<h2>wav_playback_test interrupted</h2>"), std::string::npos);
}

// Without a terminal on standard input --guided asks nobody and checks unattended.
TEST_F(Guided, WithoutATerminalRunsUnattended)
{
    start({"--guided"}, false);
    const ExitStatus status = finish();
    const std::string out = kit_check_->stdout_text();
    const KitCheckOutput s = kit_check_output(out);
    EXPECT_TRUE(failed_but_for_load(s).empty()) << out;
    EXPECT_EQ(status.code, s.failed.empty() ? 0 : 1) << status.describe() << "\n" << out << kit_check_->stderr_text();
    EXPECT_NE(kit_check_->stderr_text().find("standard input is not a terminal"), std::string::npos);
    EXPECT_EQ(out.find("[y/n/s]"), std::string::npos) << out;
    EXPECT_EQ(out.find("[the person]"), std::string::npos) << out;
}

// The room: the sink played into is looped into a second sink 250 ms later at 0.3 times
// the amplitude, with noise played into that second sink as well; its monitor is the
// default input. With the loop, the tune is heard; without it (noise alone), it is not.
// (The loop's buffer is a room's, not a card's: with 40 ms, a busy machine starved it and
// the room heard a tune full of holes.)
class Listen : public Guided, public ::testing::WithParamInterface<bool> {
protected:
    // Runs pactl on the test's server; fails the test if it fails.
    std::string pactl(std::vector<std::string> args)
    {
        ChildOptions o;
        o.argv = {"pactl"};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.set_env = pulse_->client_env();
        o.hard_timeout = 10s;
        const RunResult r = run(o);
        EXPECT_EQ(r.status.code, 0) << "pactl " << args[0] << ": " << r.err;
        return r.out;
    }

    void make_room(bool loop)
    {
        pactl({"load-module", "module-null-sink", "sink_name=room", "format=s16le", "rate=22050", "channels=1"});
        pactl({"set-default-sink", pulse_->sink()});
        pactl({"set-default-source", "room.monitor"});
        if (loop) {
            pactl({"load-module", "module-loopback", "source=" + pulse_->monitor(), "sink=room", "latency_msec=250"});
            // The loopback's stream into the room, at 0.3 times the amplitude (a linear factor).
            std::istringstream inputs(pactl({"list", "short", "sink-inputs"}));
            for (std::string line; std::getline(inputs, line);)
                if (line.find("module-loopback") != std::string::npos)
                    pactl({"set-sink-input-volume", line.substr(0, line.find('\t')), "0.3"});
        }
        // Steady noise up to a twentieth of full scale (a fixed pseudo-random sequence).
        const std::string noise = dir_ / "noise.wav";
        unsigned state = 12345;
        write_wav(noise, synthesize({22050, 1, 16, false}, 170, [&](double) {
                      state = state * 1103515245u + 12345u;
                      return (static_cast<double>((state >> 8) % 20001) / 10000.0 - 1.0) * 0.05;
                  }));
        ChildOptions o;
        o.argv = {"paplay", "-d", "room", noise};
        o.set_env = pulse_->client_env();
        o.hard_timeout = kCheckTimeout;
        noise_ = std::make_unique<Child>(o);
    }

    std::unique_ptr<Child> noise_;
};

TEST_P(Listen, HearsTheTuneThroughTheRoomOnlyWhenItIsLoopedThere)
{
    const bool loop = GetParam();
    make_room(loop);
    start({"--listen"}, false);
    const ExitStatus status = finish();
    const std::string out = kit_check_->stdout_text();
    const KitCheckOutput s = kit_check_output(out);
    const std::string check = "wav.heard-by-microphone";
    EXPECT_EQ(status.code, s.failed.empty() ? 0 : 1) << status.describe() << "\n" << out << kit_check_->stderr_text();
    // What --listen is about, whatever the tune's checks said of the sink on a busy machine.
    // A dropout in the playback was in what the room heard too: then hearing it may fail.
    std::set<std::string> failed = failed_but_for_load(s);
    const bool dropout = failed.size() < s.failed.size();
    if (loop && dropout) failed.erase(check);
    EXPECT_EQ(failed, loop ? std::set<std::string>{} : std::set<std::string>{check}) << out;
    if (loop && !dropout) {
        EXPECT_EQ(s.passed.count(check), 1u) << out;
    }
    ASSERT_FALSE(s.report.empty()) << out;
    EXPECT_NE(read_file(s.report).find("from the default input room.monitor"), std::string::npos);
    EXPECT_GT(parse_wav(read_file(dir_ / "report/listen-recording.wav")).seconds(), 3.0);
}

INSTANTIATE_TEST_SUITE_P(Room, Listen, ::testing::Values(true, false),
                         [](const auto& param_info) { return param_info.param ? std::string("Looped") : std::string("NoiseAlone"); });

}  // namespace
}  // namespace test_support
