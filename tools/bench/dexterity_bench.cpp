// dexterity_test against its own 10 ms poll: from a click injected through XTEST to the
// next target (when the program pushed it to the screen, from the probe's SDL_UpdateRect,
// and when a grab of the window first showed it), how long unclicked targets live
// against 2000 ms, and CPU while a target waits. Clicks come at random moments, so they
// fall anywhere in the program's 10 ms sleep.
#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <thread>

#include "bench.h"
#include "probe_log.h"
#include "stats.h"
#include "replay.h"
#include "targets.h"
#include "test_launch.h"
#include "wait.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

constexpr double kPollMs = 10;            // the program's sleep while a target waits
constexpr double kLifetimeMs = 2000;      // a target expires after this
constexpr int kMaxJitterUs = 20000;       // a click comes up to this long after the target is seen
constexpr auto kWaitFrom = 200ms;         // the stretch of CPU "while a target waits"
constexpr auto kWaitTo = 1800ms;

struct Figures {
    std::optional<double> drawn_median, drawn_p95, seen_median, seen_p95, grab_ms, life_median, life_max,
        waiting_cpu_share;
    int misses = 0;
};

// The SDL_UpdateRect calls after `t`: a new target is pushed with the second of a pair
// (the old square's area, then the new one's).
std::vector<kit::ProbeCall> updates_after(const kit::ProbeLog& log, long long t_us)
{
    std::vector<kit::ProbeCall> out;
    for (auto& call : log.calls("SDL_UpdateRect"))
        if (call.t_us > t_us) out.push_back(std::move(call));
    return out;
}

// Grabs the window until it shows a target other than `previous`: the target, and when
// the grab that showed it began and ended. The picture was read between the two, so the
// target was on screen by the end and, at the latest, appeared during the grab.
struct Grabbed {
    kit::Box box;
    kit::Clock::time_point began, ended;
};
std::optional<Grabbed> next_target_in_grabs(kit::XClient& x, const kit::WindowInfo& w, const kit::Box& previous,
                                            std::chrono::milliseconds timeout)
{
    std::optional<Grabbed> grabbed;
    kit::wait_until(
        [&] {
            const auto began = kit::Clock::now();
            const kit::Image image = x.pixels.grab(w);
            const auto ended = kit::Clock::now();
            const auto box = kit::find_target(image);
            if (box && (box->x != previous.x || box->y != previous.y || box->w != previous.w))
                grabbed = Grabbed{*box, began, ended};
            return grabbed.has_value();
        },
        timeout, 0ms);
    return grabbed;
}

// A whole-window fill in a colour other than black: the red flash.
std::optional<long long> flash_after(const kit::ProbeLog& log, long long t_us)
{
    for (const auto& call : log.calls("SDL_FillRect"))
        if (call.t_us > t_us && call.args.size() == 2 && call.args[0] == "all" && call.args[1] != "0x00000000")
            return call.t_us;
    return std::nullopt;
}

struct Subject {
    std::string name;
    Implementation impl;
    std::map<std::string, std::string> env;
};

Figures measure(Context& c, const Subject& s, std::mt19937& random)
{
    Figures f;
    kit::LaunchOptions o;
    o.kit = s.impl.kit;
    o.set_env = s.env;
    o.display = c.x_server->display();
    o.hard_timeout = 180s;
    kit::KitProgram program("dexterity_test", test_support::test_launch_options(o));
    kit::Child& child = program.child();
    const auto w = c.x->windows.wait_for_window(child.pid(), 640, 480, 20s);
    if (!w) {
        c.notes.push_back("dexterity_test, " + s.name + ": no window; stderr: " + child.stderr_text());
        return f;
    }
    auto seen = kit::wait_for_target(*c.x, *w, std::nullopt, 5s);
    if (!seen) {
        c.notes.push_back("dexterity_test, " + s.name + ": no target on screen");
        return f;
    }

    std::vector<double> drawn, shown, grab_ms;
    std::uniform_int_distribution<int> jitter(0, kMaxJitterUs);
    for (int i = 0; i < c.options.clicks; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(jitter(random)));
        const kit::Box box = seen->box;
        c.x->input.move_pointer(*w, box.x + box.w / 2, box.y + box.h / 2);
        const auto clicked = kit::Clock::now();
        c.x->input.button_down(1);
        c.x->input.button_up(1);
        const auto grabbed = next_target_in_grabs(*c.x, *w, box, 3s);
        if (!grabbed) {
            c.notes.push_back("dexterity_test, " + s.name + ": no new target after a click");
            return f;
        }
        seen = kit::SeenTarget{grabbed->box, grabbed->ended};
        shown.push_back(seconds(clicked, grabbed->began) * 1000);
        grab_ms.push_back(seconds(grabbed->began, grabbed->ended) * 1000);
        const auto updates = updates_after(program.probe(), kit::to_probe_us(clicked));
        if (updates.size() >= 2) drawn.push_back(seconds(clicked, kit::probe_time(updates[1].t_us)) * 1000);
    }
    const auto lines = kit::dexterity_lines(child.stderr_text());
    f.misses = static_cast<int>(std::count(lines.begin(), lines.end(), "Miss"));
    f.drawn_median = median(drawn);
    f.drawn_p95 = percentile(drawn, 95);
    f.seen_median = median(shown);
    f.seen_p95 = percentile(shown, 95);
    f.grab_ms = median(grab_ms);

    // Targets left alone: each is shown (its SDL_UpdateRect), waits, and flashes out.
    std::vector<double> lives, shares;
    for (int i = 0; i < c.options.expiries; ++i) {
        const auto last = program.probe().calls("SDL_UpdateRect");
        if (last.empty()) break;
        const long long shown_at = last.back().t_us;
        const auto t_shown = kit::probe_time(shown_at);
        sleep_until(t_shown + kWaitFrom);
        const auto a = kit::Clock::now();
        const auto cpu_a = child.cpu_time();
        sleep_until(t_shown + kWaitTo);
        const auto b = kit::Clock::now();
        const auto cpu_b = child.cpu_time();
        if (cpu_a && cpu_b) shares.push_back(std::chrono::duration<double>(*cpu_b - *cpu_a).count() / seconds(a, b) * 100);
        std::optional<long long> flash;
        kit::wait_until([&] { return (flash = flash_after(program.probe(), shown_at)).has_value(); }, 2s, 2ms);
        if (!flash) break;
        lives.push_back(static_cast<double>(*flash - shown_at) / 1000);
        // The next target follows the flash at once: after the flash's two whole-window
        // updates come the old square's area and the new one's.
        kit::wait_until([&] { return updates_after(program.probe(), *flash).size() >= 4; }, 2s, 2ms);
    }
    f.life_median = median(lives);
    if (!lives.empty()) f.life_max = *std::max_element(lives.begin(), lives.end());
    f.waiting_cpu_share = median(shares);
    return f;
}

void push(std::vector<double>& to, const std::optional<double>& v)
{
    if (v) to.push_back(*v);
}

}  // namespace

void run_dexterity(Context& c)
{
    std::mt19937 random(20260);  // fixed, so a rerun clicks at the same moments
    std::vector<Subject> subjects;
    for (const auto& impl : c.implementations) {
        subjects.push_back({impl.name, impl, {}});
        // sdl12-compat shows the software surface through an SDL2 renderer, OpenGL by
        // default; this variant shows what the software renderer changes.
        if (impl.id == "compat")
            subjects.push_back({"sdl12-compat, SDL_RENDER_DRIVER=software", impl, {{"SDL_RENDER_DRIVER", "software"}}});
    }
    std::vector<std::map<std::string, std::vector<double>>> by(subjects.size());
    for (int round = 1; round <= c.options.runs; ++round)
        for (size_t i = 0; i < subjects.size(); ++i) {
            const Figures f = measure(c, subjects[i], random);
            auto& m = by[i];
            push(m["drawn_median"], f.drawn_median);
            push(m["drawn_p95"], f.drawn_p95);
            push(m["seen_median"], f.seen_median);
            push(m["seen_p95"], f.seen_p95);
            push(m["grab"], f.grab_ms);
            push(m["life_median"], f.life_median);
            push(m["life_max"], f.life_max);
            push(m["waiting"], f.waiting_cpu_share);
            if (f.misses)
                c.notes.push_back("dexterity_test, " + subjects[i].name + ": " + std::to_string(f.misses) +
                                  " clicks at a target's centre were taken as misses");
            char line[200];
            std::snprintf(line, sizeof line, "dexterity %d/%d  %-20s click to target drawn: median %4.1f ms, 95th %4.1f ms",
                          round, c.options.runs, subjects[i].name.c_str(), f.drawn_median.value_or(NAN),
                          f.drawn_p95.value_or(NAN));
            progress(line);
        }

    // The floor: a click lands anywhere in a 10 ms sleep, uniformly.
    const Peer poll_median{"10 ms poll (uniform wait)", {}, kPollMs * 0.5};
    const Peer poll_p95{"10 ms poll (uniform wait)", {}, kPollMs * 0.95};
    const Goal under_20{"< 20 ms", [](double s, double) { return s < 20; }};
    const Goal idle_goal{"< 1 % of a core", [](double s, double) { return s < 1.0; }};
    for (size_t i = 0; i < subjects.size(); ++i) {
        auto& m = by[i];
        const std::string who = subjects[i].name;
        const std::string program = "dexterity_test";
        c.rows.push_back({program, "click to next target drawn, median (ms)", who, m["drawn_median"], poll_median,
                          std::nullopt, 1});
        c.rows.push_back({program, "click to next target drawn, 95th percentile (ms)", who, m["drawn_p95"], poll_p95,
                          under_20, 1});
        c.rows.push_back({program, "click to the grab that shows the next target, median (ms)", who, m["seen_median"],
                          poll_median, std::nullopt, 1});
        c.rows.push_back({program, "click to the grab that shows the next target, 95th percentile (ms)", who,
                          m["seen_p95"], poll_p95, under_20, 1});
        c.rows.push_back({program, "one grab of the window (ms)", who, m["grab"], Peer{"zero", {}, 0.0}, std::nullopt,
                          1});
        c.rows.push_back({program, "target lifetime, median (ms)", who, m["life_median"],
                          Peer{"2000 ms + at most one 10 ms poll", {}, kLifetimeMs}, std::nullopt, 1});
        c.rows.push_back({program, "target lifetime, longest (ms)", who, m["life_max"],
                          Peer{"2000 ms + at most one 10 ms poll", {}, kLifetimeMs}, std::nullopt, 1});
        c.rows.push_back({program, "CPU while a target waits (% of a core)", who, m["waiting"], Peer{"zero", {}, 0.0},
                          idle_goal, 2});
    }
}

}  // namespace bench
