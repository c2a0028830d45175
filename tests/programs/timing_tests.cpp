// The programs' timing constants, read from the probe's call log: the delay each sleep
// asked for, and the times of the fills, updates and audio buffers by the probe's
// CLOCK_MONOTONIC stamps (the clock the programs read through SDL_GetTicks). Nothing
// here depends on how long the test itself sleeps, so a loaded machine moves none of
// the figures by the tenth that a wrong constant would.
#include <algorithm>
#include <iostream>
#include <map>
#include <thread>

#include "kit_test.h"
#include "wav.h"
#include "wav_run.h"

namespace test_support {
using namespace kit;
namespace {

using std::chrono::seconds;

// The program's own sleeps: the library's threads' are marked "off_main" by the probe.
bool is_program_sleep(const ProbeCall& c)
{
    return c.name == "SDL_Delay" && c.args.size() == 1;
}

bool is_target_fill(const ProbeCall& c)
{
    return c.name == "SDL_FillRect" && c.args.size() == 5 && c.args[4] != "0x00000000";
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double ms_between(const ProbeCall& from, const ProbeCall& to)
{
    return static_cast<double>(to.t_us - from.t_us) / 1000.0;
}

class Timing : public KitTest {};

TEST_F(Timing, CubeSleepsTenMillisecondsEveryFrame)
{
    // Each frame's sleeps between two swaps add up to 10 ms, in every frame.
    KitProgram& p = launch("cube_demo");
    ASSERT_TRUE(p.probe().wait_for("SDL_GL_SwapBuffers", 60, seconds(30))) << p.child().stderr_text();
    std::map<long, int> frames_by_sleep;  // ms slept in a frame -> frames
    std::vector<double> periods;
    long slept = 0;
    const ProbeCall* last_swap = nullptr;
    const auto log = p.probe().read();
    for (const auto& c : log) {
        if (is_program_sleep(c)) slept += static_cast<long>(c.arg(0));
        if (c.name != "SDL_GL_SwapBuffers") continue;
        if (last_swap) {
            ++frames_by_sleep[slept];
            periods.push_back(ms_between(*last_swap, c));
        }
        last_swap = &c;
        slept = 0;
    }
    ASSERT_GE(periods.size(), 50u);
    EXPECT_EQ(frames_by_sleep, (std::map<long, int>{{10, static_cast<int>(periods.size())}}))
        << "ms slept per frame -> frames";
    std::cout << "cube: median frame period " << median(periods) << " ms over " << periods.size() << " frames\n";
}

TEST_F(Timing, DexterityTargetLivesTwoSecondsSleepingTenAndTheFlashTakesTwenty)
{
    // Three targets left alone. While each waits, the program sleeps 10 ms a pass; it
    // expires once shown for more than 2000 ms by the program's clock, a pass late at
    // most (the median of the three must stay within 100 ms of it, while a tenth is
    // 200 ms); the red flash then stays up for one sleep of 20 ms.
    KitProgram& p = launch("dexterity_test");
    const auto fills_drawn = [&] {
        const auto log = p.probe().read();
        return std::count_if(log.begin(), log.end(), is_target_fill);
    };
    wait_until([&] { return fills_drawn() >= 4 || !p.child().running(); }, seconds(30), std::chrono::milliseconds(50));
    const auto log = p.probe().read();
    ASSERT_GE(std::count_if(log.begin(), log.end(), is_target_fill), 4) << p.child().stderr_text();

    std::vector<double> lifetimes;
    std::map<long, int> idle_sleeps, flash_sleeps;  // ms asked -> calls
    for (size_t i = 0; i < log.size() && lifetimes.size() < 3; ++i) {
        if (!is_target_fill(log[i])) continue;
        // The target's fill and its two updates; it is shown from the second.
        size_t k = i + 1;
        int updates = 0;
        for (; k < log.size() && updates < 2; ++k) updates += log[k].name == "SDL_UpdateRect";
        ASSERT_EQ(updates, 2) << "the target's updates are missing";
        const ProbeCall& shown = log[k - 1];
        // Idle passes up to the flash: a fill of the whole window in the flash colour.
        for (; k < log.size() && log[k].name != "SDL_FillRect"; ++k)
            if (is_program_sleep(log[k])) ++idle_sleeps[static_cast<long>(log[k].arg(0))];
        ASSERT_LT(k + 4, log.size());
        ASSERT_EQ(log[k].args.at(0), "all") << "the first fill after a target is its flash";
        lifetimes.push_back(ms_between(shown, log[k]));
        for (size_t f = k + 1; f < log.size() && log[f].name != "SDL_FillRect"; ++f)
            if (is_program_sleep(log[f])) ++flash_sleeps[static_cast<long>(log[f].arg(0))];
    }
    ASSERT_EQ(lifetimes.size(), 3u);
    std::cout << "target lifetimes " << lifetimes[0] << ", " << lifetimes[1] << ", " << lifetimes[2]
              << " ms (program clock)\n";
    const double lived = median(lifetimes);
    EXPECT_GE(lived, 1999.0) << "targets expire early";
    EXPECT_LT(lived, 2100.0) << "targets outlive their 2000 ms";
    ASSERT_EQ(idle_sleeps.size(), 1u) << "ms asked while a target waits: several values";
    EXPECT_EQ(idle_sleeps.begin()->first, 10) << "ms asked per pass while a target waits";
    EXPECT_EQ(flash_sleeps, (std::map<long, int>{{20, 3}})) << "ms asked while a flash is up -> calls";
}

TEST_F(Timing, PlaybackPollsEveryTenMillisecondsAndPlaysOutTwoBuffers)
{
    // A 1 s tone on the disk driver. The wait polls with 10 ms sleeps. Once the callback
    // has handed over the last data, the wait notices it at the end of its pass and
    // plays out two device buffers' time, 2 x 4096 / 22050 s, before it pauses the
    // device: the last pass starts before that time is up, and the pause comes after.
    TempDir dir("kit-timing");
    write_wav(dir / "music_game.wav", tone({22050, 1, 16, false}, 1.0, 441.0, 0.5));
    LaunchOptions o;
    o.cwd = dir.path();
    o.hard_timeout = seconds(40);
    o.set_env = {{"SDL_AUDIO_DRIVER", "disk"},
                 {"SDL_DISKAUDIOFILE", dir / "device.raw"},
                 {"PULSE_SERVER", "unix:" + (dir / "no-sound-server")}};
    KitProgram& p = launch("wav_playback_test", o);
    const ExitStatus status = expect_exit(p.child(), seconds(20));
    ASSERT_EQ(status.code, 0) << status.describe() << "\n" << p.child().stderr_text();
    const PlaybackReport r = parse_playback_report(program_lines(p.child().stderr_text()), "disk");
    ASSERT_TRUE(r.parsed) << p.child().stderr_text();

    const auto log = p.probe().read();
    std::vector<const ProbeCall*> sleeps, callbacks, pauses;
    for (const auto& c : log) {
        if (c.name == "SDL_PauseAudio") pauses.push_back(&c);
        if (c.name == "audio_callback") callbacks.push_back(&c);
        if (is_program_sleep(c) && pauses.size() == 1) sleeps.push_back(&c);
    }
    ASSERT_EQ(pauses.size(), 2u);
    ASSERT_GT(callbacks.size(), r.dots);
    std::map<long, int> by_ms;
    for (const auto* s : sleeps) ++by_ms[static_cast<long>(s->arg(0))];
    EXPECT_EQ(by_ms, (std::map<long, int>{{10, static_cast<int>(sleeps.size())}})) << "ms asked per pass -> passes";

    // The pass during which the last data went: the first sleep after that callback
    // belongs to the play-out, unless the callback came after the sleep before it had
    // ended, when the wait may have read running just before it was cleared and the
    // play-out starts a pass later.
    const ProbeCall& data_end = *callbacks[r.dots];
    size_t first = 0;
    while (first < sleeps.size() && sleeps[first]->t_us <= data_end.t_us) ++first;
    ASSERT_LT(first + 1, sleeps.size()) << "no play-out passes";
    std::vector<size_t> starts{first};
    if (first > 0 && ms_between(*sleeps[first - 1], data_end) >= 10.0) starts.push_back(first + 1);
    const double play_out_ms = 2 * 4096 * 1000.0 / 22050;
    const ProbeCall& last_pass = *sleeps.back();
    bool held = false;
    std::string seen;
    for (size_t s : starts) {
        const double to_last_pass = ms_between(*sleeps[s], last_pass);
        const double to_pause = ms_between(*sleeps[s], *pauses[1]);
        held = held || (to_pause >= play_out_ms - 5 && to_last_pass < play_out_ms + 10);
        seen += "from the play-out's first pass: last pass " + std::to_string(to_last_pass) + " ms, pause " +
                std::to_string(to_pause) + " ms; ";
    }
    EXPECT_TRUE(held) << seen << "the play-out is " << play_out_ms << " ms";
    std::cout << seen << "\n";
}

}  // namespace
}  // namespace test_support
