// dexterity_test in the guided check, done by the person: they click the targets
// themselves for ten targets (each hit, missed or left to expire); kit-check follows the
// window's pixels and the program's log, ends the program with Escape and asks whether
// the pointer followed their hand. The report gets a table of the targets and a picture
// of where they were and where the clicks landed.
#include <algorithm>

#include "dexterity_model.h"
#include "guided.h"
#include "placement.h"
#include "plots.h"
#include "replay.h"
#include "session.h"
#include "targets.h"

namespace kit_check {

namespace {

using namespace std::chrono_literals;

using namespace kit::dexterity;  // what the program shows: dexterity_model.h

constexpr int  kTargets      = 10;    // targets the person deals with, hit, missed or expired
constexpr auto kTargetsTime  = 60s;   // ten targets take at most 10 x (2 s + flash)

// One target as dexterity_test drew it (from the probe's log) and what became of it.
struct Target : kit::DrawnTarget {
    std::string line;          // "Got target" or "Miss" for a click, in the order printed
    bool seen = false;         // found on screen, at the place drawn
    double seen_after_ms = 0;  // from its screen update to the first grab that showed it
    bool hidden = false;       // left to expire where the person could not see it

    const char* outcome() const
    {
        return line == "Got target" ? "hit"
               : line == "Miss"     ? "miss"
               : clicked            ? "unanswered"
               : hidden             ? "hidden"
                                    : "expired";
    }
    double reaction_ms() const { return static_cast<double>(click_us - shown_us) / 1000.0; }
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

// How the person did: hits, misses and the reaction times of their clicks.
struct Tally {
    int hits = 0, misses = 0;
    size_t targets = 0;
    std::vector<double> reactions;  // ms, one per click

    size_t clicks() const { return reactions.size(); }
    size_t expired() const { return targets - clicks(); }
};

class GuidedDexteritySession : public WindowSession {
public:
    GuidedDexteritySession(const Setup& setup, Report& report)
        : WindowSession(setup, report, kDexterity, options(setup)), person_(*setup.person)
    {
    }

    Section run()
    {
        section_.intro = "Started dexterity_test for the person, who clicked the targets themselves for " +
                         std::to_string(kTargets) +
                         " targets; kit-check watched the window and the program's log and lines, and ended it with Escape.";
        person_.say("Next, dexterity_test: white squares appear one at a time at random places in a black window.");
        say_if_no_room(kWidth, kHeight);
        if (start()) {
            // Asked once the window stands where the person can see all of it.
            person_.say("Click each one before it disappears (after " + std::to_string(kTargetLifetimeMs / 1000) +
                        " s).\nkit-check counts " + std::to_string(kTargets) +
                        " squares, then closes the window.");
            watch();
            escape(checks::row("dexterity.escape"), false);
            const std::vector<Target> targets = dealt_with();
            const Tally tally = tally_of(targets);
            check_on_screen(targets);
            check_answered(targets, tally);
            const std::string summary = summary_of(tally);
            person_.say(summary + ".");
            picture(targets);
            table(targets, summary);
            const std::string question = "Did the pointer follow your hand, and did the squares you clicked go away?";
            record_answer(section_, checks::row("dexterity.pointer-by-person"), question, person_.ask(question), person_);
        }
        return finish();
    }

private:
    static kit::LaunchOptions options(const Setup& setup)
    {
        kit::LaunchOptions o = window_launch_options(setup, kWidth, kHeight);
        o.hard_timeout = kTargetsTime + 60s;
        return o;
    }

    bool start()
    {
        if (!wait_window(checks::row("dexterity.window"), kWidth, kHeight)) return false;
        place_beside_terminal();
        take_focus();
        make_sure_on_top();
        const auto first = kit::wait_for_drawn_target(x_, window_, program_.probe(), std::nullopt, kPrompt);
        section_.check(checks::row("dexterity.window"), first.has_value(),
                       first ? "first target " + first->box.str() : "the window shows no single white square");
        if (!first) return false;
        // The person's squares begin with one drawn once the window stands beside the
        // terminal, in focus and on top: those before may have been covered.
        const auto fresh = kit::wait_for_drawn_target(x_, window_, program_.probe(), first->box, kPrompt);
        seen_.push_back(fresh ? *fresh : *first);
        counted_from_us_ = kit::to_probe_us(seen_.back().seen_at);
        return true;
    }

    // The program's targets from the log, less those that ended before the person's
    // count began.
    std::vector<Target> counted() const
    {
        std::vector<Target> out = targets_from_log(program_.probe());
        out.erase(std::remove_if(out.begin(), out.end(),
                                 [&](const Target& t) { return t.ended_us >= 0 && t.ended_us < counted_from_us_; }),
                  out.end());
        return out;
    }

    // Follows the targets on screen until the person has dealt with ten of them, noting
    // those the person cannot see as they show.
    void watch()
    {
        const auto deadline = kit::Clock::now() + kTargetsTime;
        while (kit::Clock::now() < deadline && program_.child().running()) {
            const std::vector<Target> drawn = counted();
            if (ten_dealt_with(drawn)) break;
            if (!drawn.empty() && drawn.back().ended_us < 0) note_if_hidden(drawn.back().box);
            if (auto next = kit::wait_for_drawn_target(x_, window_, program_.probe(), seen_.back().box, 200ms))
                seen_.push_back(*next);
        }
    }

    // Notes a target (window coordinates) the person cannot see now: off the screen, or
    // under another window.
    void note_if_hidden(const kit::Box& box)
    {
        const auto w = x_.windows.refresh(window_);
        if (!w) return;
        const kit::Box on_root{w->x + box.x, w->y + box.y, box.w, box.h};
        bool hidden = !kit::inside(on_root, screen_area());
        for (const unsigned long above : x_.placement.covering(window_.id)) {
            const auto frame = x_.placement.frame_of(above);
            hidden = hidden || (frame && kit::overlaps(*frame, on_root));
        }
        if (hidden) hidden_.push_back(box);
    }

    // The program showed more than ten targets and the tenth has ended.
    static bool ten_dealt_with(const std::vector<Target>& t) { return t.size() > kTargets && t[kTargets - 1].ended_us >= 0; }

    // The first ten targets from the program's log, each with the line the program
    // answered its click with and whether the screen showed it where it was drawn.
    std::vector<Target> dealt_with()
    {
        std::vector<Target> targets = counted();
        all_dealt_with_ = ten_dealt_with(targets);
        if (targets.size() > kTargets) targets.resize(kTargets);
        lines_ = kit::dexterity_lines(program_.child().stderr_text());
        size_t next_line = 0;
        for (auto& t : targets) {
            if (t.clicked && next_line < lines_.size()) t.line = lines_[next_line++];
            for (const auto& h : hidden_) t.hidden = t.hidden || (!t.clicked && kit::same_box(h, t.box));
            for (const auto& v : seen_)
                if (kit::same_box(v.box, t.box) && !t.seen) {
                    t.seen = true;
                    t.seen_after_ms = static_cast<double>(kit::to_probe_us(v.seen_at) - t.shown_us) / 1000.0;
                }
        }
        return targets;
    }

    // Targets left to expire where the person could not see them are not counted
    // against them.
    static Tally tally_of(const std::vector<Target>& targets)
    {
        Tally out;
        for (const auto& t : targets) {
            if (t.hidden) continue;
            ++out.targets;
            if (t.clicked) out.reactions.push_back(t.reaction_ms());
            if (t.line == "Got target") ++out.hits;
            if (t.line == "Miss") ++out.misses;
        }
        return out;
    }

    static size_t hidden_of(const std::vector<Target>& targets)
    {
        return static_cast<size_t>(std::count_if(targets.begin(), targets.end(), [](const Target& t) { return t.hidden; }));
    }
    static std::string hidden_note(size_t hidden)
    {
        return hidden ? " (" + std::to_string(hidden) + " more left where the person could not see them, not counted)" : "";
    }

    // Targets hidden from the person (under another window, off the screen) are none of
    // the display's fault.
    void check_on_screen(const std::vector<Target>& targets)
    {
        const auto seen = static_cast<size_t>(
            std::count_if(targets.begin(), targets.end(), [](const Target& t) { return t.seen && !t.hidden; }));
        const size_t shown = targets.size() - hidden_of(targets);
        section_.check(checks::row("dexterity.targets-on-screen"), shown > 0 && seen == shown,
                       std::to_string(seen) + " of " + std::to_string(shown) +
                           " targets found on screen at the place the program drew them" + hidden_note(hidden_of(targets)));
    }

    // Each click the program took called for the line its place on the target gives.
    void check_answered(const std::vector<Target>& targets, const Tally& tally)
    {
        const std::string counted = std::to_string(tally.hits) + " hits, " + std::to_string(tally.misses) + " misses, " +
                                    std::to_string(tally.expired()) + " expired of " + std::to_string(tally.targets) +
                                    " targets" + hidden_note(hidden_of(targets));
        if (!all_dealt_with_) {
            section_.check(checks::row("dexterity.clicks-answered"), false,
                           "the program showed only " + std::to_string(targets.size()) + " targets in " +
                               std::to_string(kTargetsTime.count()) + " s: " + counted);
            return;
        }
        if (tally.clicks() == 0) {
            section_.skip(checks::row("dexterity.clicks-answered"), "nobody clicked: every target expired");
            return;
        }
        const kit::DexterityReplay replay = kit::replay_dexterity(program_.probe().read());
        const bool answered = replay.lines == lines_ && replay.faults.empty();
        std::string why = counted;
        if (answered) why += ", each click answered with the line its place on the target calls for";
        else if (!replay.faults.empty()) why += "; " + replay.faults.front();
        else
            why += "; the clicks the program took call for " + std::to_string(replay.lines.size()) + " lines (" +
                   std::to_string(std::count(replay.lines.begin(), replay.lines.end(), "Got target")) + " hits), it printed " +
                   std::to_string(lines_.size()) + " (" + std::to_string(std::count(lines_.begin(), lines_.end(), "Got target")) +
                   " hits)";
        section_.check(checks::row("dexterity.clicks-answered"), answered, why);
    }

    static std::string summary_of(const Tally& t)
    {
        return "Hit rate " + std::to_string(t.hits) + " of " + std::to_string(t.targets) +
               (t.targets == 0 ? std::string() : " (" + fixed(100.0 * t.hits / static_cast<double>(t.targets), 0) + " %)") +
               (t.clicks() ? "; reaction time median " + fixed(median(t.reactions), 0) + " ms, slowest " +
                                 fixed(*std::max_element(t.reactions.begin(), t.reactions.end()), 0) + " ms"
                           : std::string("; no clicks"));
    }

    void picture(const std::vector<Target>& targets)
    {
        std::vector<TargetMark> marks;
        for (const Target& t : targets) {
            TargetMark m;
            m.box = t.box;
            m.outcome = t.line == "Got target" ? TargetMark::Outcome::hit
                        : t.clicked            ? TargetMark::Outcome::miss
                                               : TargetMark::Outcome::expired;
            m.click_x = t.click_x;
            m.click_y = t.click_y;
            marks.push_back(m);
        }
        report_.picture(section_, "dexterity-clicks.png", targets_picture(marks, kWidth, kHeight),
                        "Where the targets were (green: hit, red: missed, grey: expired) and where the clicks landed "
                        "(yellow crosses, each joined to its target)");
    }

    // A row per target. The log's own timestamps (CLOCK_MONOTONIC microseconds) ride
    // along for programs that line the table up with other records of the same run.
    void table(const std::vector<Target>& targets, const std::string& summary)
    {
        Table table;
        table.name = "dexterity";
        table.row_name = "target";
        table.heading = "The person's targets";
        table.text = summary + ". Times from the program's own log: from a target's screen update to its end (the next "
                               "target or the red flash), and to the poll that took the click (the program polls every 10 ms).";
        table.columns = {"target", "place", "on screen", "seen on screen", "click", "result", "reaction"};
        for (size_t i = 0; i < targets.size(); ++i) {
            const Target& t = targets[i];
            const double on_screen = t.ended_us >= 0 ? static_cast<double>(t.ended_us - t.shown_us) / 1000.0 : 0.0;
            const std::string click = t.clicked ? std::to_string(t.click_x) + "," + std::to_string(t.click_y) : "";
            Table::Row row;
            row.data = {{"outcome", t.outcome()},
                        {"reaction-ms", t.clicked ? fixed(t.reaction_ms(), 1) : ""},
                        {"shown-us", std::to_string(t.shown_us)},
                        {"click-us", t.clicked ? std::to_string(t.click_us) : ""},
                        {"click", click}};
            row.cells = {std::to_string(i + 1),
                         t.box.str(),
                         fixed(on_screen, 0) + " ms",
                         t.seen ? "yes, " + fixed(t.seen_after_ms, 0) + " ms after its update" : "no",
                         t.clicked ? "(" + click + ")" : "none",
                         t.outcome(),
                         t.clicked ? fixed(t.reaction_ms(), 0) + " ms" : ""};
            table.rows.push_back(row);
        }
        section_.tables.push_back(table);
    }

    const Person& person_;
    std::vector<kit::SeenTarget> seen_;
    std::vector<kit::Box> hidden_;   // targets shown where the person could not see them
    long long counted_from_us_ = 0;  // the probe's time the person's count began
    std::vector<std::string> lines_;  // the program's "Got target" and "Miss" lines
    bool all_dealt_with_ = false;     // the person dealt with all ten targets in time
};

}  // namespace

Section run_guided_dexterity(const Setup& setup, Report& report)
{
    return run_session<GuidedDexteritySession>(setup, report);
}

}  // namespace kit_check
