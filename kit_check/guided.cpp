#include "guided.h"

#include <X11/keysym.h>

#include <algorithm>

#include "listen.h"
#include "plots.h"
#include "replay.h"
#include "targets.h"

namespace kit_check {

namespace {

using namespace std::chrono_literals;

constexpr int  kWidth        = 640;   // dexterity_test's window, pixels
constexpr int  kHeight       = 480;
constexpr int  kTargets      = 10;    // targets the person deals with, hit, missed or expired
constexpr auto kTargetsTime  = 60s;   // ten targets take at most 10 x (2 s + flash)

// One target as dexterity_test drew it (from the probe's log) and what became of it.
struct Target : kit::DrawnTarget {
    std::string line;          // "Got target" or "Miss" for a click, in the order printed
    bool seen = false;         // found on screen, at the place drawn
    double seen_after_ms = 0;  // from its screen update to the first grab that showed it
};

std::vector<Target> targets_from_log(const kit::ProbeLog& log)
{
    std::vector<Target> out;
    for (const auto& drawn : kit::drawn_targets(log.read())) {
        Target t;
        static_cast<kit::DrawnTarget&>(t) = drawn;
        out.push_back(t);
    }
    return out;
}

class PersonDexterity {
public:
    PersonDexterity(const Setup& setup, Report& report) : setup_(setup), report_(report), person_(*setup.person)
    {
        s_.program = "dexterity_test";
    }

    Section run()
    {
        s_.intro = "Started dexterity_test for the person, who clicked the targets themselves for " +
                   std::to_string(kTargets) +
                   " targets; kit-check watched the window and the program's log and lines, and ended it with Escape.";
        person_.say("Next, dexterity_test: white squares appear one at a time at random places in a black window. "
                    "Click each one before it disappears (after 2 s).\nkit-check counts " +
                    std::to_string(kTargets) + " squares, then closes the window.");
        kit::LaunchOptions o = launch_options(setup_);
        o.set_env["KIT_PROBE_EVENTS"] = "1";
        o.hard_timeout = kTargetsTime + 60s;
        kit::KitProgram p("dexterity_test", o);
        program_ = &p;
        kit::XClient x(setup_.display);
        x_ = &x;
        if (start()) {
            watch();
            escape();
            results();
            record_answer(s_, "the person's clicks land where they point",
                          "Did the pointer follow your hand, and did the squares you clicked go away?",
                          person_.ask("Did the pointer follow your hand, and did the squares you clicked go away?"), person_);
        }
        s_.stderr_text = p.child().stderr_text();
        if (s_.ended.empty()) s_.ended = how_it_ended(p.child());
        return s_;
    }

private:
    bool start()
    {
        const auto w = wait_for_window(*x_, program_->child(), kWidth, kHeight);
        if (!w) {
            s_.ended = how_it_ended(program_->child());
            s_.check("opens its 640x480 window and shows a target", false, "no window; dexterity_test " + s_.ended);
            return false;
        }
        window_ = *w;
        x_->focus(window_);
        const auto first = kit::wait_for_drawn_target(*x_, window_, program_->probe(), std::nullopt, kPrompt);
        s_.check("opens its 640x480 window and shows a target", first.has_value(),
                 first ? "first target " + first->box.str() : "the window shows no single white square");
        if (first) seen_.push_back(*first);
        return first.has_value();
    }

    // Follows the targets on screen until the person has dealt with ten of them.
    void watch()
    {
        const auto deadline = kit::Clock::now() + kTargetsTime;
        while (kit::Clock::now() < deadline && program_->child().running()) {
            const auto t = targets_from_log(program_->probe());
            if (t.size() > kTargets && t[kTargets - 1].ended_us >= 0) break;
            if (auto next = kit::wait_for_drawn_target(*x_, window_, program_->probe(), seen_.back().box, 200ms))
                seen_.push_back(*next);
        }
    }

    void escape()
    {
        const Escaped e = press_escape(*x_, *program_, "", s_.ended);
        s_.check("Escape ends it with status 0", e.status && e.status->code == 0, e.why);
    }

    void results()
    {
        std::vector<Target> targets = targets_from_log(program_->probe());
        const bool enough = targets.size() > kTargets && targets[kTargets - 1].ended_us >= 0;
        if (targets.size() > kTargets) targets.resize(kTargets);
        const auto lines = kit::dexterity_lines(program_->child().stderr_text());
        // The lines the program should have printed for the clicks it took.
        const kit::DexterityReplay replay = kit::replay_dexterity(program_->probe().read());
        size_t next_line = 0;
        size_t seen = 0;
        std::vector<double> reactions;
        int hits = 0, misses = 0;
        for (auto& t : targets) {
            if (t.clicked && next_line < lines.size()) t.line = lines[next_line++];
            for (const auto& v : seen_)
                if (kit::same_box(v.box, t.box) && !t.seen) {
                    t.seen = true;
                    t.seen_after_ms = static_cast<double>(kit::to_probe_us(v.seen_at) - t.shown_us) / 1000.0;
                }
            if (t.seen) ++seen;
            if (t.clicked) reactions.push_back(static_cast<double>(t.click_us - t.shown_us) / 1000.0);
            if (t.line == "Got target") ++hits;
            if (t.line == "Miss") ++misses;
        }
        const size_t clicks = reactions.size();

        s_.check("every target drawn shows on screen where it was drawn", !targets.empty() && seen == targets.size(),
                 std::to_string(seen) + " of " + std::to_string(targets.size()) +
                     " targets found on screen at the place the program drew them");
        const std::string tally = std::to_string(hits) + " hits, " + std::to_string(misses) + " misses, " +
                                  std::to_string(targets.size() - clicks) + " expired of " +
                                  std::to_string(targets.size()) + " targets";
        if (!enough) {
            s_.check("the person's clicks reach the program, each answered with a hit or a miss", false,
                     "the program showed only " + std::to_string(targets.size()) + " targets in " +
                         std::to_string(kTargetsTime.count()) + " s: " + tally);
        } else if (clicks == 0) {
            s_.skip("the person's clicks reach the program, each answered with a hit or a miss",
                    "nobody clicked: every target expired");
        } else {
            const bool answered = replay.lines == lines && replay.faults.empty();
            std::string why = tally;
            if (answered) why += ", each click answered with the line its place on the target calls for";
            else if (!replay.faults.empty()) why += "; " + replay.faults.front();
            else
                why += "; the clicks the program took call for " + std::to_string(replay.lines.size()) + " lines (" +
                       std::to_string(std::count(replay.lines.begin(), replay.lines.end(), "Got target")) +
                       " hits), it printed " + std::to_string(lines.size()) + " (" +
                       std::to_string(std::count(lines.begin(), lines.end(), "Got target")) + " hits)";
            s_.check("the person's clicks reach the program, each answered with a hit or a miss", answered, why);
        }

        // The table and the picture.
        std::vector<TargetMark> marks;
        std::string rows;
        for (size_t i = 0; i < targets.size(); ++i) {
            const Target& t = targets[i];
            const char* outcome = t.line == "Got target" ? "hit" : t.line == "Miss" ? "miss" : t.clicked ? "unanswered" : "expired";
            TargetMark m;
            m.box = t.box;
            m.outcome = t.line == "Got target" ? TargetMark::Outcome::hit
                        : t.clicked            ? TargetMark::Outcome::miss
                                               : TargetMark::Outcome::expired;
            m.click_x = t.click_x;
            m.click_y = t.click_y;
            marks.push_back(m);
            const double on_screen = t.ended_us >= 0 ? static_cast<double>(t.ended_us - t.shown_us) / 1000.0 : 0.0;
            const double reaction = t.clicked ? static_cast<double>(t.click_us - t.shown_us) / 1000.0 : 0.0;
            // The log's own timestamps (CLOCK_MONOTONIC microseconds) ride along for programs
            // that line the table up with other records of the same run.
            rows += "<tr class=\"target\" data-outcome=\"" + std::string(outcome) + "\" data-reaction-ms=\"" +
                    (t.clicked ? fixed(reaction, 1) : "") + "\" data-shown-us=\"" + std::to_string(t.shown_us) +
                    "\" data-click-us=\"" + (t.clicked ? std::to_string(t.click_us) : "") + "\" data-click=\"" +
                    (t.clicked ? std::to_string(t.click_x) + "," + std::to_string(t.click_y) : "") + "\"><td>" +
                    std::to_string(i + 1) + "</td><td>" + html_escape(t.box.str()) + "</td><td>" + fixed(on_screen, 0) +
                    " ms</td><td>" + (t.seen ? "yes, " + fixed(t.seen_after_ms, 0) + " ms after its update" : "no") +
                    "</td><td>" + (t.clicked ? "(" + std::to_string(t.click_x) + "," + std::to_string(t.click_y) + ")" : "none") +
                    "</td><td>" + outcome + "</td><td>" + (t.clicked ? fixed(reaction, 0) + " ms" : "") + "</td></tr>\n";
        }
        const std::string summary =
            "Hit rate " + std::to_string(hits) + " of " + std::to_string(targets.size()) +
            (targets.empty() ? std::string() : " (" + fixed(100.0 * hits / static_cast<double>(targets.size()), 0) + " %)") +
            (clicks ? "; reaction time median " + fixed(median(reactions), 0) + " ms, slowest " +
                          fixed(*std::max_element(reactions.begin(), reactions.end()), 0) + " ms"
                    : std::string("; no clicks"));
        person_.say(summary + ".");
        report_.picture(s_, "dexterity-clicks.png", targets_picture(marks, kWidth, kHeight),
                        "Where the targets were (green: hit, red: missed, grey: expired) and where the clicks landed "
                        "(yellow crosses, each joined to its target)");
        s_.extra_html = "<h3>The person's targets</h3>\n<p class=\"dexterity-results\">" + html_escape(summary) +
                        ". Times from the program's own log: from a target's screen update to its end (the next target "
                        "or the red flash), and to the poll that took the click (the program polls every 10 ms).</p>\n"
                        "<table class=\"dexterity\">\n<tr><th>target</th><th>place</th><th>on screen</th><th>seen on "
                        "screen</th><th>click</th><th>result</th><th>reaction</th></tr>\n" +
                        rows + "</table>\n";
    }

    const Setup& setup_;
    Report& report_;
    const Person& person_;
    Section s_;
    kit::KitProgram* program_ = nullptr;
    kit::XClient* x_ = nullptr;
    kit::WindowInfo window_;
    std::vector<kit::SeenTarget> seen_;
};

bool automated_passed(const Section& s)
{
    for (const auto& c : s.checks)
        if (c.judged_by == JudgedBy::kit_check && !c.skipped && !c.passed) return false;
    return true;
}

}  // namespace

void record_answer(Section& s, const std::string& name, const std::string& question, Answer a, const Person& person)
{
    const std::string asked = "asked \"" + question + "\": ";
    switch (a) {
    case Answer::yes: s.checks.push_back({name, true, asked + "the person answered yes", JudgedBy::person}); break;
    case Answer::no: s.checks.push_back({name, false, asked + "the person answered no", JudgedBy::person}); break;
    case Answer::skip: s.skip(name, asked + "the person skipped the question", JudgedBy::person); break;
    case Answer::no_answer:
        s.skip(name, asked + "no answer within " + std::to_string(person.answer_timeout().count() / 1000) + " s",
               JudgedBy::person);
    }
}

Section run_dexterity_by_person(const Setup& setup, Report& report)
{
    return PersonDexterity(setup, report).run();
}

Section run_wav_listening(const Setup& setup, Report& report, bool listen, bool audible)
{
    const Person* person = setup.person;
    if (person)
        person->say(audible ? "Next, wav_playback_test plays \"music_game.wav\": a short tune of a few seconds from the "
                              "speakers or headphones. Listen."
                            : "Next, wav_playback_test plays \"music_game.wav\" into a private sound server's null sink "
                              "(this session reaches no sound server): nothing comes out of the speakers.");
    std::unique_ptr<Listener> listener;
    if (listen) listener = std::make_unique<Listener>(setup);
    Section s = run_wav(setup, report);
    if (listener) {
        listener->finish(s, report);
        s.intro += " Recorded the default input (a microphone) meanwhile, to hear the tune from the speakers.";
    }
    if (person && audible) {
        s.intro += " Then asked the person whether they heard it from the speakers or headphones.";
        const std::string q = "Did you hear a short tune from the speakers or headphones?";
        record_answer(s, "the person hears the tune", q, person->ask(q), *person);
    } else if (person) {
        s.skip("the person hears the tune", "not asked: the tune played into a private null sink, which nobody can hear",
               JudgedBy::person);
    }
    return s;
}

std::vector<std::string> doubts(const std::vector<Section>& sections)
{
    std::vector<std::string> out;
    for (const auto& s : sections)
        for (const auto& c : s.checks) {
            if (c.judged_by != JudgedBy::person || c.skipped || c.passed) continue;
            const bool ok = automated_passed(s);
            if (s.program == "cube_demo")
                out.push_back(ok ? "the cube was drawn and read back from the X server as it should be, but the person saw no "
                                   "turning cube: look at the monitor (power, cable, input) and at what covers the window"
                                 : "the cube failed kit-check's own checks too: the fault lies before the screen (OpenGL, "
                                   "the X server or the program); see its checks");
            else if (s.program == "wav_playback_test") {
                const Check* heard = nullptr;
                for (const auto& l : s.checks)
                    if (l.name == "the microphone hears the tune from the speakers" && !l.skipped) heard = &l;
                out.push_back(!ok ? "the sound did not reach the sound server whole either: the fault lies before the "
                                    "speakers (the program, SDL's audio driver or the sound server); see its checks"
                              : heard && heard->passed
                                  ? "the sound reached the sound server and the microphone heard it from the speakers, but "
                                    "the person heard nothing: look at where the person listens (headphones, the volume "
                                    "there)"
                                  : "the sound reached the sound server, but the person heard nothing: look at the output "
                                    "device and the volume");
            } else
                out.push_back(ok ? "the program took the person's clicks at the places recorded, but the person says the "
                                   "pointer or the clicks went wrong: look at the mouse and the pointer's settings"
                                 : "the program's own checks failed too: see its checks");
        }
    return out;
}

}  // namespace kit_check
