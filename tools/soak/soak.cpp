// kit-soak: a long run of cube_demo and dexterity_test under injected input, on both
// SDL 1.2 implementations at once (each run on an X server of its own), sampling each
// program's resident memory from /proc and, for the cube, the angle of every frame
// from the probe's call log. It prints the figures and ends with status 1 when memory
// grew beyond noise, an angle left 0 to 360, the dexterity test's lines did not follow
// from its clicks, or a program did not end on Escape with status 0.
//   kit-soak [--minutes M] [--only cube|dexterity] [--impl compat|classic]
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cube_model.h"
#include "replay.h"
#include "test_launch.h"
#include "xclient.h"
#include "xserver.h"

namespace {

using namespace std::chrono_literals;
using kit::Clock;

constexpr auto kSampleEvery = 5s;         // memory sample period
constexpr auto kWarmUp = 20s;             // memory before this is start-up, not the baseline
constexpr long kGrowthLimitKb = 2048;     // growth from the first to the last minute that counts as a leak

struct Run {
    std::string program;  // cube_demo or dexterity_test
    std::string impl;     // compat or classic
    std::string kit;
};

struct Result {
    std::string label;
    std::vector<long> rss_kb;  // one per sample
    long baseline_kb = 0;      // median of the first minute after the warm-up
    long final_kb = 0;         // median of the last minute
    long peak_kb = 0;
    size_t events_sent = 0;
    size_t events_taken = 0;
    size_t frames = 0;
    double angle_min = 1e9, angle_max = -1e9;
    size_t angles_outside = 0;
    size_t targets = 0, lines = 0;
    std::vector<std::string> faults;
};

// Resident set size of a running process, in KiB, from /proc/PID/status.
long rss_kb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

long median(std::vector<long> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Reads the angles of the frames logged since the last call (the log only grows).
class AngleReader {
public:
    explicit AngleReader(std::string path) : path_(std::move(path)) {}
    void read_new(Result& r)
    {
        std::ifstream in(path_);
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof()) break;  // a line still being written
            offset_ += line.size() + 1;
            const size_t at = line.find(" glRotatef ");
            if (at == std::string::npos) continue;
            const double angle = std::atof(line.c_str() + at + 11);
            ++r.frames;
            r.angle_min = std::min(r.angle_min, angle);
            r.angle_max = std::max(r.angle_max, angle);
            if (angle < 0 || angle > 360) ++r.angles_outside;
        }
    }

private:
    std::string path_;
    size_t offset_ = 0;
};

void inject_cube(kit::XClient& x, const kit::WindowInfo& w, std::mt19937& random, Result& r)
{
    // Space twice (a pause and a resume), other keys, pointer moves and clicks: after
    // each round the cube turns again.
    std::uniform_int_distribution<int> px(0, w.width - 1), py(0, w.height - 1);
    x.input.key_tap(XK_space);
    x.input.key_tap(XK_a);
    x.input.key_tap(XK_space);
    for (int i = 0; i < 6; ++i) x.input.click(w, px(random), py(random), 1 + i % 3);
    r.events_sent += 6 + 18;
}

// The square the program drew last, from the tail of its probe log.
kit::Box last_target(const std::string& path)
{
    std::ifstream in(path, std::ios::ate);
    const std::streamoff size = in.tellg();
    constexpr std::streamoff kTail = std::streamoff{64} * 1024;  // bytes of the log read back
    in.seekg(std::max<std::streamoff>(0, size - kTail));
    kit::Box b;
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        long long t;
        std::string name, x, y, w, h, colour;
        if (l >> t >> name >> x >> y >> w >> h >> colour && name == "SDL_FillRect" && colour != "0x00000000")
            b = {std::atoi(x.c_str()), std::atoi(y.c_str()), std::atoi(w.c_str()), std::atoi(h.c_str())};
    }
    return b;
}

void inject_dexterity(kit::XClient& x, const kit::WindowInfo& w, const std::string& probe, std::mt19937& random,
                      Result& r)
{
    // A click on the target (a hit) or beside it (a miss), and now and then a size key,
    // plus and minus alike, so the level wanders and comes back.
    std::uniform_int_distribution<int> pick(0, 9), px(0, w.width - 1), py(0, w.height - 1);
    const int what = pick(random);
    if (what < 6) {
        const kit::Box t = last_target(probe);
        x.input.click(w, t.x + t.w / 2, t.y + t.h / 2);
    } else if (what < 8) {
        x.input.click(w, px(random), py(random));
    } else {
        static const unsigned long keys[] = {XK_plus, XK_KP_Add, XK_minus, XK_KP_Subtract};
        x.input.key_tap(keys[std::uniform_int_distribution<int>(0, 3)(random)]);
    }
    r.events_sent += 3;
}

Result soak(const Run& run, std::chrono::seconds length, std::mutex& out)
{
    Result r;
    r.label = run.program + ", " + (run.impl == "classic" ? "classic SDL 1.2.15" : "sdl12-compat");
    auto say = [&](const std::string& s) {
        std::lock_guard<std::mutex> lock(out);
        std::cerr << "kit-soak: " << r.label << ": " << s << "\n";
    };
    kit::XServer server;
    kit::XClient x(server.display());
    const bool cube = run.program == "cube_demo";
    if (!cube) x.input.bind_keysym(XK_plus);
    kit::LaunchOptions o;
    o.kit = run.kit;
    o.display = server.display();
    o.hard_timeout = length + 120s;
    o.set_env["KIT_PROBE_EVENTS"] = "1";
    kit::KitProgram program(run.program, test_support::test_launch_options(o));
    kit::Child& child = program.child();
    auto w = x.windows.wait_for_window(child.pid(), 640, 480, 20s);
    if (!w) {
        r.faults.push_back("no window; stderr: " + child.stderr_text());
        return r;
    }
    program.probe().wait_for(cube ? "SDL_GL_SwapBuffers" : "SDL_FillRect", 2, 10s);
    if (auto now = x.windows.wait_for_window(child.pid(), 640, 480, 5s)) w = now;
    x.input.focus(*w);

    std::mt19937 random(run.program.size() + run.impl.size());
    AngleReader angles(program.probe().path());
    const auto start = Clock::now();
    auto next_sample = start;
    std::vector<long> first_minute, last_minute;
    while (Clock::now() - start < length) {
        if (!child.running()) {
            r.faults.push_back("ended during the soak: " + child.stderr_text().substr(0, 400));
            return r;
        }
        if (cube) inject_cube(x, *w, random, r);
        else inject_dexterity(x, *w, program.probe().path(), random, r);
        std::this_thread::sleep_for(cube ? 100ms : 40ms);
        if (Clock::now() >= next_sample) {
            next_sample += kSampleEvery;
            const long kb = rss_kb(child.pid());
            const auto at = Clock::now() - start;
            r.rss_kb.push_back(kb);
            r.peak_kb = std::max(r.peak_kb, kb);
            if (at >= kWarmUp && at < kWarmUp + 60s) first_minute.push_back(kb);
            if (at >= length - 60s) last_minute.push_back(kb);
            if (cube) angles.read_new(r);
            if (r.rss_kb.size() % 12 == 1) {
                char line[160];
                std::snprintf(line, sizeof line, "%4.0f s: %ld KiB resident", std::chrono::duration<double>(at).count(),
                              kb);
                say(line);
            }
        }
    }
    x.input.key_tap(XK_Escape);
    const auto status = child.wait_exit(10s);
    if (!status) {
        r.faults.push_back("did not end on Escape");
        child.kill_now();
    } else if (status->code != 0) {
        r.faults.push_back("ended on Escape with " + status->describe());
    }
    if (first_minute.empty()) first_minute = r.rss_kb;
    if (last_minute.empty()) last_minute = r.rss_kb;
    r.baseline_kb = median(first_minute);
    r.final_kb = median(last_minute);
    if (r.final_kb - r.baseline_kb > kGrowthLimitKb)
        r.faults.push_back("memory grew by " + std::to_string(r.final_kb - r.baseline_kb) + " KiB");
    const auto log = program.probe().read();
    r.events_taken = kit::taken_events(log).size();
    if (cube) {
        angles.read_new(r);
        if (r.angles_outside) r.faults.push_back(std::to_string(r.angles_outside) + " angles outside 0 to 360");
        if (r.frames == 0) r.faults.push_back("no frames drawn");
    } else {
        const kit::DexterityReplay replay = kit::replay_dexterity(log);
        const auto printed = kit::dexterity_lines(child.stderr_text());
        r.targets = replay.targets;
        r.lines = printed.size();
        for (const auto& f : replay.faults) r.faults.push_back(f);
        if (printed != replay.lines) r.faults.push_back("the lines printed do not follow from the clicks taken");
    }
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    double minutes = 10;
    std::string only, impl_only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--minutes" && i + 1 < argc) minutes = std::atof(argv[++i]);
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--impl" && i + 1 < argc) impl_only = argv[++i];
        else {
            std::cerr << "usage: kit-soak [--minutes M] [--only cube|dexterity] [--impl compat|classic]\n";
            return 2;
        }
    }
    if (minutes < 1.5) minutes = 1.5;  // a warm-up and two sampled minutes at least
    const auto length = std::chrono::seconds(static_cast<long>(minutes * 60));

    std::vector<Run> runs;
    for (const char* program : {"cube_demo", "dexterity_test"})
        for (const auto& [impl, kit] : {std::pair<std::string, std::string>{"compat", KIT_SOAK_COMPAT_KIT},
                                        std::pair<std::string, std::string>{"classic", KIT_SOAK_CLASSIC_KIT}}) {
            if (!only.empty() && std::string(program).find(only) == std::string::npos) continue;
            if (!impl_only.empty() && impl != impl_only) continue;
            runs.push_back({program, impl, kit});
        }

    std::mutex out;
    std::vector<Result> results(runs.size());
    std::vector<std::thread> threads;
    std::cerr << "kit-soak: " << runs.size() << " runs of " << minutes << " minutes, in parallel\n";
    for (size_t i = 0; i < runs.size(); ++i)
        threads.emplace_back([&, i] {
            try {
                results[i] = soak(runs[i], length, out);
            } catch (const std::exception& e) {
                results[i].label = runs[i].program + ", " + runs[i].impl;
                results[i].faults.push_back(e.what());
            }
        });
    for (auto& t : threads) t.join();

    int status = 0;
    std::printf("\nkit-soak: %.1f minutes each, memory sampled every %lld s (resident set, KiB)\n", minutes,
                static_cast<long long>(std::chrono::seconds(kSampleEvery).count()));
    for (const Result& r : results) {
        std::printf("\n%s\n", r.label.c_str());
        std::printf("  memory: first minute %ld, last minute %ld (change %+ld), peak %ld, %zu samples\n", r.baseline_kb,
                    r.final_kb, r.final_kb - r.baseline_kb, r.peak_kb, r.rss_kb.size());
        std::printf("  input: %zu events sent, %zu taken by the program\n", r.events_sent, r.events_taken);
        if (r.frames)
            std::printf("  frames: %zu, angle from %.3f to %.3f, %zu outside 0 to 360\n", r.frames, r.angle_min,
                        r.angle_max, r.angles_outside);
        if (r.targets) std::printf("  targets: %zu, lines printed: %zu\n", r.targets, r.lines);
        for (const auto& f : r.faults) std::printf("  FAULT: %s\n", f.c_str());
        std::printf("  %s\n", r.faults.empty() ? "ok" : "FAILED");
        if (!r.faults.empty()) status = 1;
    }
    return status;
}
