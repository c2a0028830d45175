// wav_playback_test under valgrind's memcheck, through the disk driver, for each sample
// format of the audio tests and for the kit's own sound file: no read or write outside a
// block, no uninitialised byte in what is written to the device (memcheck checks the
// bytes of every write to the disk driver's file), and no block of ours left
// unreleased. The libraries' own leaks are kept apart by tests/sanitizers/memcheck.supp.
#include <regex>

#include "kit_test.h"
#include "wav.h"
#include "wav_run.h"

namespace test_support {
using namespace kit;
namespace {

using std::chrono::seconds;

constexpr int kValgrindErrorStatus = 99;  // memcheck's exit status when it found an error

struct MemcheckCase {
    const char* name;
    PcmFormat format;  // rate 0: the kit's own music_game.wav
};
void PrintTo(const MemcheckCase& c, std::ostream* os) { *os << c.name; }

class Memcheck : public KitTest, public ::testing::WithParamInterface<MemcheckCase> {
protected:
    TempDir dir_{"kit-memcheck"};
};

TEST_P(Memcheck, NoInvalidAccessNoUninitialisedOutputNoLeakOfOurs)
{
#ifdef KIT_SANITIZED
    GTEST_SKIP() << "memcheck does not run programs built with AddressSanitizer";
#endif
    const MemcheckCase& c = GetParam();
    std::string cwd = kit_dir();
    if (c.format.rate != 0) {
        write_wav(dir_ / "music_game.wav", tone(c.format, 0.3, 441.0, 0.5));
        cwd = dir_.path();
    }
    const std::string log = dir_ / "memcheck.log";
    LaunchOptions o;
    o.cwd = cwd;
    o.probe = false;  // memcheck replaces the allocator; nothing else is preloaded
    o.hard_timeout = seconds(150);
    o.set_env = {{"SDL_AUDIO_DRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir_ / "device.raw"},
                 {"PULSE_SERVER", "unix:" + (dir_ / "no-sound-server")}};
    o.wrapper = {KIT_VALGRIND, "--tool=memcheck", "--error-exitcode=" + std::to_string(kValgrindErrorStatus),
                 "--track-origins=yes", "--leak-check=full", "--show-leak-kinds=definite",
                 "--errors-for-leak-kinds=definite", "--num-callers=40", "--suppressions=" KIT_MEMCHECK_SUPPRESSIONS,
                 "--log-file=" + log};
    KitProgram& p = launch("wav_playback_test", o);
    const ExitStatus status = expect_exit(p.child(), seconds(140));
    const std::string report = read_file(log);
    SCOPED_TRACE("memcheck's report:\n" + report);

    EXPECT_NE(status.code, kValgrindErrorStatus) << "memcheck found errors";
    ASSERT_EQ(status.code, 0) << status.describe() << "\n" << p.child().stderr_text();
    EXPECT_TRUE(parse_playback_report(program_lines(p.child().stderr_text()), "disk").parsed) << p.child().stderr_text();
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos);
    // Named for a clear message: each kind of finding memcheck reports.
    for (const char* kind : {"Invalid read", "Invalid write", "Invalid free", "uninitialised", "definitely lost in loss record"})
        EXPECT_EQ(report.find(kind), std::string::npos) << "memcheck reported: " << kind;
    EXPECT_GT(read_file(dir_ / "device.raw").size(), 0u) << "nothing was written to the device";
}

INSTANTIATE_TEST_SUITE_P(
    DiskFormats, Memcheck,
    ::testing::Values(MemcheckCase{"U8Mono22050", {22050, 1, 8, false}}, MemcheckCase{"S16Stereo22050", {22050, 2, 16, false}},
                      MemcheckCase{"S16Mono11025", {11025, 1, 16, false}}, MemcheckCase{"U8Mono11025", {11025, 1, 8, false}},
                      MemcheckCase{"S16Stereo44100", {44100, 2, 16, false}}, MemcheckCase{"S16Mono48000", {48000, 1, 16, false}},
                      MemcheckCase{"S16Mono22050NoConversionButSwap", {22050, 1, 16, false}},
                      MemcheckCase{"KitSoundFile", {0, 2, 16, false}}),
    [](const ::testing::TestParamInfo<MemcheckCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace test_support
