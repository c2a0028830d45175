// cube_demo beside glxgears and the clear-and-swap floor on the same Xvfb: frames per
// second, the frame's cost beyond its 10 ms sleep, CPU per frame, start to first frame,
// the turn rate over the measured stretch, and CPU while the cube is paused. Every
// subject runs once per round, the rounds one after another, so a change in the
// machine's load falls on all of them alike.
#include <X11/keysym.h>

#include <cmath>
#include <map>
#include <memory>

#include "bench.h"
#include "cube_model.h"
#include "probe_log.h"
#include "test_launch.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

// Subtracted from every subject's frame period in measure, so it has to match what each subject
// really sleeps: the 10 ms in the clear-and-swap loop, and the KIT_SHIM_SWAP_SLEEP_MS handed to
// glxgears in start.
constexpr double kSleepMs = 10;           // the per-frame sleep every subject takes
constexpr size_t kSettleFrames = 30;      // frames drawn before the measured stretch
constexpr auto kStartTimeout = 20s;       // to the first frames

enum class Kind { cube, gears, floor };

struct Subject {
    std::string label;
    Kind kind;
    Implementation impl;
    std::map<std::string, std::string> env;
    // The name to look up in the call log when counting frames. glxgears swaps through GLX
    // directly, while the cube and the floor loop go through SDL.
    std::string swap_call() const { return kind == Kind::gears ? "glXSwapBuffers" : "SDL_GL_SwapBuffers"; }
};

// One subject running, whichever way it was started, with the log of its calls.
struct Running {
    // Either this is set, or the three members below are; child() and log() choose by testing it,
    // so they may only be used on what start has returned.
    std::unique_ptr<kit::KitProgram> program;  // a kit program, probed
    // Declared before the peer and its log, because members are destroyed in reverse order: the
    // directory has to outlive both.
    std::unique_ptr<kit::TempDir> scratch;     // a peer's log lives here
    std::unique_ptr<kit::Child> peer;
    std::unique_ptr<kit::ProbeLog> peer_log;
    kit::Child& child() { return program ? program->child() : *peer; }
    const kit::ProbeLog& log() const { return program ? program->probe() : *peer_log; }
};

// Launches the cube through its kit and the other two as plain children with a preloaded library
// that writes the call log. Either way the caller gets a Running that owns the process, and reads
// it through child() and log().
std::unique_ptr<Running> start(Context& c, const Subject& s, std::chrono::seconds hard_timeout)
{
    auto r = std::make_unique<Running>();
    if (s.kind == Kind::cube) {
        kit::LaunchOptions o;
        o.kit = s.impl.kit;
        o.display = c.x_server->display();
        o.set_env = s.env;
        o.hard_timeout = hard_timeout;
        r->program = std::make_unique<kit::KitProgram>("cube_demo", test_support::test_launch_options(o));
        return r;
    }
    r->scratch = std::make_unique<kit::TempDir>("kit-bench");
    // Created before the child, whose environment needs the log's path.
    r->peer_log = std::make_unique<kit::ProbeLog>(*r->scratch / "calls.log");
    kit::ChildOptions o;
    o.hard_timeout = hard_timeout;
    // Keeps the runner's own settings from reaching a peer. LD_LIBRARY_PATH and
    // SDL12COMPAT_OPENGL_SCALING may be set again below, which relies on set_env being applied
    // after unset_env.
    o.unset_env = {"SDL_VIDEODRIVER", "LD_PRELOAD", "LD_LIBRARY_PATH", "SDL12COMPAT_OPENGL_SCALING"};
    // Copied first, so that the display and log path assigned next win over anything the subject's
    // own environment says.
    o.set_env = s.env;
    o.set_env["DISPLAY"] = c.x_server->display();
    o.set_env["KIT_PROBE_LOG"] = r->peer_log->path();
    if (s.kind == Kind::gears) {
        o.argv = {"glxgears", "-geometry", "640x480"};
        kit::preload(o, c.peer_shim, r->scratch->path());
        o.set_env["KIT_SHIM_SWAP_SLEEP_MS"] = "10";
    } else {
        o.argv = {c.floor_program};
        // One floor binary serves both implementations; this path decides which libSDL-1.2 it
        // loads.
        o.set_env["LD_LIBRARY_PATH"] = s.impl.libdir;
        kit::preload(o, kit::probe_library(), r->scratch->path());
    }
    r->peer = std::make_unique<kit::Child>(o);
    return r;
}

// An empty figure means it was not measured. push skips it, so a failed run makes the sample
// smaller instead of adding a zero to it.
struct Figures {
    std::optional<double> fps, frame_cost_ms, cpu_per_frame_ms, first_frame_ms, turn_rate, paused_cpu_share;
};

// The swaps recorded within [from, to].
std::vector<long long> swaps_between(const kit::ProbeLog& log, const std::string& call, kit::Clock::time_point from,
                                     kit::Clock::time_point to)
{
    std::vector<long long> out;
    // The log keeps its times in probe microseconds, so both ends are converted once and the
    // comparison is made in that unit, ends included.
    const long long a = kit::to_probe_us(from), b = kit::to_probe_us(to);
    for (const auto& call_record : log.calls(call))
        if (call_record.t_us >= a && call_record.t_us <= b) out.push_back(call_record.t_us);
    return out;
}

// Takes one run of one subject through start-up, the measured stretch and, for the cube, the turn
// and the pause. Any stage that fails leaves a note and returns the figures gathered so far, so a
// missing window costs only the paused figure.
Figures measure(Context& c, const Subject& s)
{
    Figures f;
    const auto& o = c.options;
    // With the defaults this is 10 + 3 + 60 = 73 s. The extra minute covers the waits outside the
    // two stretches: up to 20 s for the first frames, 5 s for the window and 0.3 s after the key.
    auto r = start(c, s, std::chrono::seconds(static_cast<int>(o.cube_seconds + o.paused_seconds) + 60));
    kit::Child& child = r->child();
    if (!r->log().wait_for(s.swap_call(), kSettleFrames, kStartTimeout)) {
        c.notes.push_back(s.label + ": no frames within " + std::to_string(kStartTimeout.count()) + " s (" +
                          (child.running() ? "still running" : child.wait_exit(1s)->describe()) +
                          "); stderr: " + child.stderr_text());
        return f;
    }
    const auto first = r->log().calls(s.swap_call()).front();
    f.first_frame_ms = seconds(child.started_at(), kit::probe_time(first.t_us)) * 1000;

    // The measured stretch: CPU from the process's own clock, frames from its swaps.
    const auto t0 = kit::Clock::now();
    // Read just after the clock at both ends of the stretch, so the small delay between the two
    // readings largely cancels out.
    const auto cpu0 = child.cpu_time();
    sleep_until(t0 + std::chrono::duration_cast<kit::Clock::duration>(std::chrono::duration<double>(o.cube_seconds)));
    const auto t1 = kit::Clock::now();
    const auto cpu1 = child.cpu_time();
    const auto swaps = swaps_between(r->log(), s.swap_call(), t0, t1);
    // The CPU time may be unreadable once the process is gone, and the rate below needs at least
    // two swaps some time apart.
    if (!cpu0 || !cpu1 || swaps.size() < 3) {
        c.notes.push_back(s.label + ": ended during the measurement; stderr: " + child.stderr_text());
        return f;
    }
    // Measured from first swap to last, not from t0 to t1, so partial frames at the edges don't
    // count: n swaps enclose n - 1 periods. For example, 801 swaps spanning 10 s give 80 fps, a
    // period of 12.5 ms and a cost of 2.5 ms beyond the sleep.
    const double span_s = static_cast<double>(swaps.back() - swaps.front()) / 1e6;
    f.fps = static_cast<double>(swaps.size() - 1) / span_s;
    f.frame_cost_ms = 1000.0 / *f.fps - kSleepMs;
    // CPU per second of the stretch over frames per second.
    f.cpu_per_frame_ms =
        std::chrono::duration<double, std::milli>(*cpu1 - *cpu0).count() / seconds(t0, t1) / *f.fps;

    if (s.kind != Kind::cube) return f;

    // The turn over the stretch, from the angle of every frame drawn in it.
    std::vector<kit::cube::Frame> frames;
    for (const auto& fr : kit::cube::frames(r->log()))
        if (fr.t_ms >= static_cast<double>(kit::to_probe_us(t0)) / 1000 &&
            fr.t_ms <= static_cast<double>(kit::to_probe_us(t1)) / 1000)
            frames.push_back(fr);
    const auto turn = kit::cube::turn_rate(frames, 1);
    // A turn that spans no time has no rate, so the figure stays empty.
    if (turn.seconds > 0) f.turn_rate = turn.per_second();

    // Paused: the space bar stops the turn; the loop goes on drawing.
    const auto w = c.x->windows.wait_for_window(child.pid(), 640, 480, 5s);
    if (!w) {
        c.notes.push_back(s.label + ": its window was not found, so the paused cube was not measured");
        return f;
    }
    // The key press goes to whichever window has the focus, so this must come before the tap.
    c.x->input.focus(*w);
    c.x->input.key_tap(XK_space);
    // Leaves time for the key to arrive and for the last turning frames to pass before the paused
    // stretch begins.
    const auto held_from = kit::Clock::now() + 300ms;
    sleep_until(held_from);
    const auto p0 = kit::Clock::now();
    const auto pcpu0 = child.cpu_time();
    sleep_until(p0 + std::chrono::duration_cast<kit::Clock::duration>(std::chrono::duration<double>(o.paused_seconds)));
    const auto p1 = kit::Clock::now();
    const auto pcpu1 = child.cpu_time();
    // Distinct angles drawn while paused: exactly one means the cube stood still, more mean it
    // went on turning, and none means no frame was drawn at all.
    std::set<double> angles;
    for (const auto& fr : kit::cube::frames(r->log()))
        if (fr.t_ms >= static_cast<double>(kit::to_probe_us(p0)) / 1000 &&
            fr.t_ms <= static_cast<double>(kit::to_probe_us(p1)) / 1000)
            angles.insert(fr.angle);
    if (angles.size() != 1) {
        c.notes.push_back(s.label + ": the space bar did not hold the cube (" + std::to_string(angles.size()) +
                          " angles while paused), so the paused figure is left out of this run");
    } else if (pcpu0 && pcpu1) {
        // CPU seconds over elapsed seconds, as a percentage: 0.015 s used in a 3 s pause is 0.5.
        f.paused_cpu_share = std::chrono::duration<double>(*pcpu1 - *pcpu0).count() / seconds(p0, p1) * 100.0;
    }
    return f;
}

// Starts a subject and ends it at its first frames, so the counted runs find the
// libraries and shader caches warm.
void warm_up(Context& c, const Subject& s)
{
    auto r = start(c, s, 30s);
    // The result is ignored, since a subject that draws nothing is noted when measure runs it.
    r->log().wait_for(s.swap_call(), 5, kStartTimeout);
}

void push(std::vector<double>& to, const std::optional<double>& v)
{
    if (v) to.push_back(*v);
}

}  // namespace

void run_cube(Context& c)
{
    std::vector<Subject> subjects;
    const Implementation* compat = nullptr;
    const Implementation* classic = nullptr;
    // Any id other than "classic" counts as compat. The pointers refer into c.implementations,
    // which must not change while they are in use.
    for (const auto& impl : c.implementations) (impl.id == "classic" ? classic : compat) = &impl;
    // Past this point at least one pointer is set, which the glxgears entry below depends on.
    if (!compat && !classic) return;
    if (compat) {
        subjects.push_back({"sdl12-compat, scaling off (default)", Kind::cube, *compat, {}});
        subjects.push_back(
            {"sdl12-compat, SDL12COMPAT_OPENGL_SCALING=1", Kind::cube, *compat, {{"SDL12COMPAT_OPENGL_SCALING", "1"}}});
    }
    if (classic) subjects.push_back({"classic SDL 1.2.15", Kind::cube, *classic, {}});
    // The implementation only fills the field here: neither start nor index_of reads it for
    // glxgears.
    subjects.push_back({"glxgears, 10 ms sleep per frame", Kind::gears, compat ? *compat : *classic, {}});
    if (compat)
        subjects.push_back(
            {"clear-and-swap loop, sdl12-compat", Kind::floor, *compat, {{"SDL12COMPAT_OPENGL_SCALING", "0"}}});
    if (classic) subjects.push_back({"clear-and-swap loop, classic", Kind::floor, *classic, {}});

    for (const auto& s : subjects) warm_up(c, s);
    // Runs parallel to subjects: the same index gives a subject's samples, keyed by figure. The
    // row code below must use the same keys, as an unknown one would quietly yield an empty
    // sample.
    std::vector<std::map<std::string, std::vector<double>>> by_subject(subjects.size());
    for (int round = 1; round <= c.options.runs; ++round)
        for (size_t i = 0; i < subjects.size(); ++i) {
            const Figures f = measure(c, subjects[i]);
            auto& m = by_subject[i];
            push(m["fps"], f.fps);
            push(m["cost"], f.frame_cost_ms);
            push(m["cpu"], f.cpu_per_frame_ms);
            push(m["first"], f.first_frame_ms);
            push(m["turn"], f.turn_rate);
            push(m["paused"], f.paused_cpu_share);
            char line[200];
            // A figure that was not measured prints as nan, and a long label is cut to fit the
            // buffer.
            std::snprintf(line, sizeof line, "cube %d/%d  %-45s %6.1f fps  %5.2f ms CPU/frame", round,
                          c.options.runs, subjects[i].label.c_str(), f.fps.value_or(NAN),
                          f.cpu_per_frame_ms.value_or(NAN));
            progress(line);
        }

    auto index_of = [&](Kind k, const std::string& impl_id) -> std::optional<size_t> {
        for (size_t i = 0; i < subjects.size(); ++i)
            if (subjects[i].kind == k && (k == Kind::gears || subjects[i].impl.id == impl_id)) return i;
        return std::nullopt;
    };
    const auto gears = index_of(Kind::gears, "");
    auto peer_of = [&](std::optional<size_t> i, const std::string& key) {
        // The last field holds a fixed reference value; it stays empty here because the peer's
        // figure comes from its own runs.
        return Peer{i ? subjects[*i].label : "n/a", i ? by_subject[*i][key] : std::vector<double>{}, std::nullopt};
    };
    const Goal no_more_than_peer{"<= glxgears", [](double s, double p) { return s <= p; }};
    const Goal within_floor{"<= 1.5 x floor", [](double s, double p) { return s <= 1.5 * p; }};
    // Here the peer value is the fixed 96, so the allowed band is about 95.904 to 96.096 degrees
    // per second.
    const Goal turn_goal{"within 0.1 % of 96", [](double s, double p) { return std::fabs(s - p) <= p * 0.001; }};
    const Goal idle_goal{"< 1 % of a core", [](double s, double) { return s < 1.0; }};

    for (size_t i = 0; i < subjects.size(); ++i) {
        if (subjects[i].kind != Kind::cube) continue;
        auto& m = by_subject[i];
        // Each cube is held against the floor of its own implementation, so both sdl12-compat
        // variants share the one floor, which runs with scaling off.
        const auto floor = index_of(Kind::floor, subjects[i].impl.id);
        const std::string& who = subjects[i].label;
        c.rows.push_back({"cube_demo", "frames per second", who, m["fps"], peer_of(gears, "fps"), std::nullopt, 1});
        c.rows.push_back({"cube_demo", "frames per second", who, m["fps"], peer_of(floor, "fps"), std::nullopt, 1});
        c.rows.push_back({"cube_demo", "frame period - 10 ms sleep (ms)", who, m["cost"], peer_of(gears, "cost"),
                          std::nullopt, 2});
        c.rows.push_back({"cube_demo", "frame period - 10 ms sleep (ms)", who, m["cost"], peer_of(floor, "cost"),
                          std::nullopt, 2});
        c.rows.push_back({"cube_demo", "CPU per frame (ms)", who, m["cpu"], peer_of(gears, "cpu"), no_more_than_peer, 2});
        c.rows.push_back({"cube_demo", "CPU per frame (ms)", who, m["cpu"], peer_of(floor, "cpu"), within_floor, 2});
        c.rows.push_back({"cube_demo", "start to first frame (ms)", who, m["first"], peer_of(gears, "first"),
                          std::nullopt, 0});
        c.rows.push_back({"cube_demo", "start to first frame (ms)", who, m["first"], peer_of(floor, "first"),
                          std::nullopt, 0});
        char turn_figure[96];
        std::snprintf(turn_figure, sizeof turn_figure, "turn rate over %.0f s (degrees/s)", c.options.cube_seconds);
        c.rows.push_back({"cube_demo", turn_figure, who, m["turn"], Peer{"exact", {}, 96.0}, turn_goal, 3});
        c.rows.push_back({"cube_demo", "CPU while paused (% of a core)", who, m["paused"], Peer{"zero", {}, 0.0},
                          idle_goal, 2});
    }
}

}  // namespace bench
