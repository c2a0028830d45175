// wav_playback_test beside paplay and aplay (through ALSA's PulseAudio plugin), all
// playing the kit's music_game.wav into the same null sink of one private PulseAudio
// server, whose monitor is recorded. For each run: start to the first buffer handed to
// the sound system (the probe's first audio_callback; the peers' first pa_stream_write),
// start to the first sound at the sink and the end of the sound to exit (from the
// recording, each sample placed in time by when it reached the recorder's file), the end
// of the data to exit, CPU for the whole playback and while it plays, and peak memory;
// for the kit, where the time to its first sound goes, step by step. Each subject also
// plays to an idle sink (no recorder attached, so the null sink runs in its default
// 2-second blocks), where only the first buffer handed over and the exit can be timed.
// The figures measured before the tune player chose SDL2's software renderer stand
// beside today's.
#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "audio_analysis.h"
#include "bench.h"
#include "probe_log.h"
#include "pulse.h"
#include "stats.h"
#include "test_launch.h"
#include "wav.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

constexpr double kSoundThreshold = 0.01;  // full scale 1: where the tune starts and ends
// Counted from the first buffer rather than from the start, so loading and opening the device stay
// out of the share. With the end at 3000 ms the stretch is 2.5 s long, and 25 ms of CPU in it
// makes 1 %.
constexpr auto kIdleFrom = 500ms;         // the stretch of CPU "while it plays", after the first buffer
constexpr auto kIdleTo = 3000ms;
constexpr auto kTailWait = 400ms;         // the recorder keeps running this long after the exit

enum class Kind { kit, paplay, aplay };

struct Subject {
    std::string label;
    Kind kind;
    Implementation impl;
    std::map<std::string, std::string> env = {};
};

struct Figures {
    std::optional<double> first_write_ms, first_sound_ms, data_end_to_exit_ms, sound_end_to_exit_ms, cpu_ms,
        rss_mib, rss_per_file, playing_cpu_share, sound_s;
    std::map<std::string, double> stages_ms;  // the kit's way to its first sound, by step
};

// The kit's way from its start to its first sound, from the probe's calls: each step
// ends where the next call is recorded.
struct Stage {
    const char* key;
    const char* text;
    const char* ends_at;  // the call that ends it ("" for the first sound at the sink)
};
const Stage kStages[] = {
    {"stage_start", "process start to SDL_AudioInit: loading, SDL_Init(video)", "SDL_AudioInit"},
    {"stage_audio", "SDL_AudioInit: the audio subsystem", "SDL_AudioInit_result"},
    {"stage_window", "to SDL_OpenAudio: the 128 x 128 window", "SDL_OpenAudio"},
    {"stage_open", "SDL_OpenAudio: the device and its stream", "SDL_OpenAudio_result"},
    {"stage_convert", "to SDL_PauseAudio(0): loading and converting the file", "SDL_PauseAudio"},
    {"stage_callback", "unpause to the first audio_callback", "audio_callback"},
    {"stage_server", "first audio_callback to the first sound at the sink", ""},
};

// What was measured before the tune player chose SDL2's software renderer (on
// sdl12-compat it drew its window through SDL2's OpenGL renderer), medians of 5 runs.
struct Earlier {
    const char* subject_id;  // "compat", "classic" or "paplay"
    const char* figure;
    double value;
};
const Earlier kEarlier[] = {
    {"compat", "rss", 84.2},  {"classic", "rss", 11.1}, {"paplay", "rss", 7.4},
    {"compat", "cpu", 133},   {"paplay", "cpu", 19},
    {"compat", "first_sound", 206}, {"classic", "first_sound", 304}, {"paplay", "first_sound", 10},
};

// The growth of the recording, sampled every millisecond on a thread of its own.
class ArrivalWatch {
public:
    // The thread starts inside the initialiser list and begins sampling at once. It takes its own
    // copy of the path, because the caller's argument may be a temporary that is gone before the
    // first look. A failed size query adds no sample, and the next millisecond tries again.
    ArrivalWatch(const std::string& path, const kit::PcmFormat& format)
        : log_(format.frame_bytes(), format.rate), thread_([this, path] {
              while (!stop_) {
                  std::error_code ec;
                  const auto size = std::filesystem::file_size(path, ec);
                  if (!ec) log_.add(kit::Clock::now(), size);
                  std::this_thread::sleep_for(1ms);
              }
          })
    {
    }
    ~ArrivalWatch() { finish(); }
    // Stops the sampling and hands out the log. Once the thread is joined nothing writes to log_
    // any more, so the reference can be read without a lock. The joinable check lets the
    // destructor call this again after measure already has.
    const ArrivalLog& finish()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return log_;
    }

private:
    // The order of these members matters: they are built from top to bottom, and the thread uses
    // log_ and stop_ from its first moment, so thread_ has to stay last.
    ArrivalLog log_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double ms_between(kit::Clock::time_point a, kit::Clock::time_point b)
{
    return seconds(a, b) * 1000;
}

// One run of `s`; with `recorded` false, into the idle sink, with no recorder attached.
Figures measure(Context& c, kit::PulseServer& pulse, const Subject& s, const std::string& wav_path, double file_bytes,
                bool recorded = true)
{
    Figures f;
    kit::TempDir dir("kit-bench");
    const kit::PcmFormat rec_format{22050, 1, 16, false};
    std::unique_ptr<kit::Recorder> recorder;
    std::unique_ptr<ArrivalWatch> watch;
    if (recorded) {
        recorder = std::make_unique<kit::Recorder>(pulse, dir / "recording.raw", rec_format);
        if (!recorder->wait_recorded(0.3, 10s)) {
            c.notes.push_back(s.label + ": the recorder did not start, run left out");
            return f;
        }
        watch = std::make_unique<ArrivalWatch>(dir / "recording.raw", rec_format);
    }

    std::unique_ptr<kit::KitProgram> program;
    std::unique_ptr<kit::Child> peer;
    std::unique_ptr<kit::ProbeLog> peer_log;
    std::string handed_over = "pa_stream_write";
    if (s.kind == Kind::kit) {
        kit::LaunchOptions o;
        o.kit = s.impl.kit;
        o.display = c.x_server->display();
        o.set_env = pulse.client_env();
        o.set_env["SDL_AUDIO_DRIVER"] = s.impl.id == "classic" ? "pulse" : "pulseaudio";
        for (const auto& [k, v] : s.env) o.set_env[k] = v;
        o.hard_timeout = 60s;
        program = std::make_unique<kit::KitProgram>("wav_playback_test", test_support::test_launch_options(o));
        handed_over = "audio_callback";
    } else {
        peer_log = std::make_unique<kit::ProbeLog>(dir / "calls.log");
        kit::ChildOptions o;
        o.argv = s.kind == Kind::paplay ? std::vector<std::string>{"paplay", wav_path}
                                        : std::vector<std::string>{"aplay", "-q", "-D", "pulse", wav_path};
        o.set_env = pulse.client_env();
        o.set_env["KIT_PROBE_LOG"] = peer_log->path();
        o.unset_env = {"LD_PRELOAD", "LD_LIBRARY_PATH"};
        kit::preload(o, c.peer_shim, dir.path());
        o.hard_timeout = 60s;
        peer = std::make_unique<kit::Child>(o);
    }
    kit::Child& child = program ? program->child() : *peer;
    const kit::ProbeLog& log = program ? program->probe() : *peer_log;

    if (!log.wait_for(handed_over, 1, 20s)) {
        const auto status = child.wait_exit(5s);
        c.notes.push_back(s.label + ": no sound handed over (" + (status ? status->describe() : "still running") +
                          "); stderr: " + child.stderr_text());
        return f;
    }
    const auto first_write = kit::probe_time(log.calls(handed_over).front().t_us);

    // CPU while it plays: a stretch in the middle of the tune.
    sleep_until(first_write + kIdleFrom);
    const auto i0 = kit::Clock::now();
    const auto icpu0 = child.cpu_time();
    sleep_until(first_write + kIdleTo);
    const auto i1 = kit::Clock::now();
    const auto icpu1 = child.cpu_time();
    if (icpu0 && icpu1) f.playing_cpu_share = std::chrono::duration<double>(*icpu1 - *icpu0).count() / seconds(i0, i1) * 100;

    const auto status = child.wait_exit(40s);
    if (!status || status->code != 0) {
        c.notes.push_back(s.label + ": " + (status ? status->describe() : "did not end") + "; stderr: " +
                          child.stderr_text());
        return f;
    }
    f.first_write_ms = ms_between(child.started_at(), first_write);
    f.cpu_ms = status->usage.cpu_s() * 1000;
    f.rss_mib = static_cast<double>(status->usage.max_rss_kb) / 1024;
    f.rss_per_file = static_cast<double>(status->usage.max_rss_kb) * 1024 / file_bytes;

    // The end of the data: the kit's callback that found too little left for a whole
    // buffer (the one after the last full one); the peers' last write.
    const auto writes = log.calls(handed_over);
    std::optional<kit::Clock::time_point> data_end;
    if (s.kind == Kind::kit) {
        std::smatch m;
        const std::string err = child.stderr_text();
        if (std::regex_search(err, m, std::regex("(\\d+) bytes coming out of conversion")) && !writes.empty()) {
            const long playable = std::stol(m[1]);
            const long len = std::stol(writes.front().args.at(1));
            const size_t full = static_cast<size_t>(playable / len);
            const size_t last = playable % len == 0 && full > 0 ? full - 1 : full;
            if (last < writes.size()) data_end = kit::probe_time(writes[last].t_us);
        }
    } else if (!writes.empty()) {
        data_end = kit::probe_time(writes.back().t_us);
    }
    if (data_end) f.data_end_to_exit_ms = ms_between(*data_end, status->ended_at);
    if (!recorded) return f;

    std::this_thread::sleep_for(kTailWait);
    const ArrivalLog& arrivals = watch->finish();
    const kit::Signal recording = recorder->stop();
    const kit::SoundSpan span = kit::find_sound(recording, kSoundThreshold);
    if (span.found) {
        f.sound_s = span.duration();
        const auto onset = arrivals.arrival(static_cast<unsigned long long>(span.onset * recording.rate));
        const auto offset = arrivals.arrival(static_cast<unsigned long long>(span.offset * recording.rate) - 1);
        if (onset) f.first_sound_ms = ms_between(child.started_at(), *onset);
        if (offset) f.sound_end_to_exit_ms = ms_between(*offset, status->ended_at);
        if (onset && s.kind == Kind::kit) {
            auto from = child.started_at();
            for (const Stage& stage : kStages) {
                const auto calls = log.calls(stage.ends_at);
                const auto to = *stage.ends_at ? (calls.empty() ? from : kit::probe_time(calls.front().t_us)) : *onset;
                f.stages_ms[stage.key] = ms_between(from, to);
                from = to;
            }
        }
    } else {
        c.notes.push_back(s.label + ": no sound reached the sink in one run");
    }
    return f;
}

// Drops a missing figure, so a series can hold fewer values than there were rounds.
void push(std::vector<double>& to, const std::optional<double>& v)
{
    if (v) to.push_back(*v);
}

}  // namespace

void run_audio(Context& c)
{
    if (c.implementations.empty()) return;
    const std::string wav_path = c.implementations.front().kit + "/music_game.wav";
    const double file_bytes = static_cast<double>(std::filesystem::file_size(wav_path));
    const double file_seconds = kit::parse_wav(kit::read_file(wav_path)).seconds();
    std::vector<Subject> subjects;
    for (const auto& impl : c.implementations) {
        subjects.push_back({"wav_playback_test, " + impl.name, Kind::kit, impl});
        // The program asks sdl12-compat for SDL2's software renderer; a person's own
        // settings win, and these bring back the OpenGL renderer it drew with before.
        if (impl.id == "compat")
            subjects.push_back({"wav_playback_test, sdl12-compat, SDL2's OpenGL renderer (person's setting)", Kind::kit,
                                impl, {{"SDL_RENDER_DRIVER", "opengl"}, {"SDL_FRAMEBUFFER_ACCELERATION", "1"}}});
    }
    subjects.push_back({"paplay", Kind::paplay, c.implementations.front()});
    subjects.push_back({"aplay -D pulse", Kind::aplay, c.implementations.front()});

    // The server lives for the whole section: two runs of every subject a round, each
    // well under 20 s, and a warm-up.
    kit::PulseServer::Options server;
    server.hard_timeout = std::chrono::seconds(60 + 2 * 20 * c.options.runs * static_cast<int>(subjects.size()));
    kit::PulseServer pulse(server);
    measure(c, pulse, subjects.back(), wav_path, file_bytes);  // warms the server and the file cache
    std::vector<std::map<std::string, std::vector<double>>> by(subjects.size());
    for (int round = 1; round <= c.options.runs; ++round)
        for (size_t i = 0; i < subjects.size(); ++i) {
            auto& m = by[i];
            const Figures idle = measure(c, pulse, subjects[i], wav_path, file_bytes, false);
            push(m["idle_first_write"], idle.first_write_ms);
            push(m["idle_data_end"], idle.data_end_to_exit_ms);
            const Figures f = measure(c, pulse, subjects[i], wav_path, file_bytes);
            for (const auto& [key, ms] : f.stages_ms) m[key].push_back(ms);
            push(m["first_write"], f.first_write_ms);
            push(m["first_sound"], f.first_sound_ms);
            push(m["data_end"], f.data_end_to_exit_ms);
            push(m["sound_end"], f.sound_end_to_exit_ms);
            push(m["cpu"], f.cpu_ms);
            push(m["rss"], f.rss_mib);
            push(m["rss_per_file"], f.rss_per_file);
            push(m["playing"], f.playing_cpu_share);
            push(m["sound"], f.sound_s);
            char line[300];
            std::snprintf(line, sizeof line,
                          "audio %d/%d  %-40s first buffer %5.0f ms, first sound %5.0f ms, sound end to exit %5.0f ms; "
                          "idle sink: first buffer %5.0f ms",
                          round, c.options.runs, subjects[i].label.c_str(), f.first_write_ms.value_or(NAN),
                          f.first_sound_ms.value_or(NAN), f.sound_end_to_exit_ms.value_or(NAN),
                          idle.first_write_ms.value_or(NAN));
            progress(line);
        }

    const Goal no_worse{"<= peer", [](double s, double p) { return s <= p; }};
    const Goal twice{"<= 2 x peer", [](double s, double p) { return s <= 2 * p; }};
    const Goal idle_goal{"< 1 % of a core", [](double s, double) { return s < 1.0; }};
    char file_note[96];
    std::snprintf(file_note, sizeof file_note, "peak resident memory / file size (file %.0f KiB)", file_bytes / 1024);
    for (size_t i = 0; i < subjects.size(); ++i) {
        if (subjects[i].kind != Kind::kit) continue;
        auto& m = by[i];
        const std::string& who = subjects[i].label;
        for (size_t p = 0; p < subjects.size(); ++p) {
            if (subjects[p].kind == Kind::kit) continue;
            auto& pm = by[p];
            const std::string& peer = subjects[p].label;
            const std::string program = "wav_playback_test";
            c.rows.push_back({program, "start to first buffer handed over (ms)", who, m["first_write"],
                              Peer{peer + ": first write", pm["first_write"], std::nullopt}, std::nullopt, 0});
            c.rows.push_back({program, "start to first buffer handed over (ms)", who, m["first_write"],
                              Peer{peer + ": first sound at the sink", pm["first_sound"], std::nullopt}, no_worse, 0});
            c.rows.push_back({program, "start to first sound at the sink (ms)", who, m["first_sound"],
                              Peer{peer, pm["first_sound"], std::nullopt}, no_worse, 0});
            c.rows.push_back({program, "end of the data to exit (ms)", who, m["data_end"],
                              Peer{peer + ": last write to exit", pm["data_end"], std::nullopt}, no_worse, 0});
            c.rows.push_back({program, "end of the sound at the sink to exit (ms)", who, m["sound_end"],
                              Peer{peer, pm["sound_end"], std::nullopt}, no_worse, 0});
            c.rows.push_back({program, "CPU for the whole playback (ms)", who, m["cpu"],
                              Peer{peer, pm["cpu"], std::nullopt}, std::nullopt, 0});
            c.rows.push_back({program, "peak resident memory (MiB)", who, m["rss"], Peer{peer, pm["rss"], std::nullopt},
                              subjects[p].kind == Kind::paplay ? std::optional<Goal>(twice) : std::nullopt, 1});
            c.rows.push_back({program, file_note, who, m["rss_per_file"], Peer{peer, pm["rss_per_file"], std::nullopt},
                              std::nullopt, 1});
            c.rows.push_back({program, "idle sink: start to first buffer handed over (ms)", who, m["idle_first_write"],
                              Peer{peer + ": first write", pm["idle_first_write"], std::nullopt}, std::nullopt, 0});
            c.rows.push_back({program, "idle sink: end of the data to exit (ms)", who, m["idle_data_end"],
                              Peer{peer + ": last write to exit", pm["idle_data_end"], std::nullopt}, std::nullopt, 0});
        }
        for (const Stage& stage : kStages)
            c.rows.push_back({"wav_playback_test", std::string("first sound, step: ") + stage.text + " (ms)", who,
                              m[stage.key], Peer{"start to first sound", m["first_sound"], std::nullopt}, std::nullopt,
                              0});
        c.rows.push_back({"wav_playback_test", "sound that reached the sink (s)", who, m["sound"],
                          Peer{"the file's length", {}, file_seconds}, std::nullopt, 3});
        c.rows.push_back({"wav_playback_test", "CPU while it plays (% of a core)", who, m["playing"],
                          Peer{"zero", {}, 0.0}, idle_goal, 2});
    }
    for (size_t p = 0; p < subjects.size(); ++p)
        if (subjects[p].kind != Kind::kit)
            c.rows.push_back({"wav_playback_test", "CPU while it plays (% of a core)", subjects[p].label,
                              by[p]["playing"], Peer{"zero", {}, 0.0}, std::nullopt, 2});

    // Today's figures beside the earlier ones, for the program run as it is and paplay.
    const std::map<std::string, std::pair<const char*, int>> earlier_figures = {
        {"rss", {"peak resident memory (MiB)", 1}},
        {"cpu", {"CPU for the whole playback (ms)", 0}},
        {"first_sound", {"start to first sound at the sink (ms)", 0}},
    };
    for (size_t i = 0; i < subjects.size(); ++i) {
        if (!subjects[i].env.empty()) continue;
        const std::string id = subjects[i].kind == Kind::kit ? subjects[i].impl.id
                               : subjects[i].kind == Kind::paplay ? "paplay" : "";
        for (const Earlier& e : kEarlier) {
            if (id != e.subject_id) continue;
            const auto& [figure, decimals] = earlier_figures.at(e.figure);
            c.rows.push_back({"wav_playback_test", figure, subjects[i].label, by[i][e.figure],
                              Peer{id == "compat" ? "earlier run, SDL2's OpenGL renderer" : "earlier run", {}, e.value},
                              std::nullopt, decimals});
        }
    }
}

}  // namespace bench
