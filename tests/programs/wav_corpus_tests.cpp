// wav_playback_test on damaged and hostile sound files: each file of the corpus is put
// in place of music_game.wav and played through the disk driver, under a cap on the
// program's address space so that a runaway allocation fails the test instead of the
// machine. Every file must end one of the specified ways: played (what the loader
// accepted), refused by the loader (status 1), refused by the converter (status 2),
// or too large for the conversion buffer (status 5); never a crash, a sanitizer
// finding or a hang.
#include <map>
#include <set>
#include <sstream>

#include "audio_analysis.h"
#include "kit_test.h"
#include "text_template.h"
#include "tone_analysis.h"
#include "wav.h"
#include "wav_corpus.h"
#include "wav_run.h"

namespace test_support {
using namespace kit;

void PrintTo(const CorpusFile& f, std::ostream* os) { *os << f.name; }

namespace {

using std::chrono::seconds;

// The program's address space is capped at this; a normal run maps about 600 MB once
// glibc's allocator is held to two arenas (by default it reserves 64 MB for each of the
// graphics library's threads, over 2 GiB on a many-core machine). Not under the
// sanitizers, whose shadow memory reserves terabytes.
#ifndef KIT_SANITIZED
constexpr const char* kAddressSpaceCap = "1073741824";  // bytes, 1 GiB
constexpr const char* kMallocArenas    = "2";
#else
constexpr const char* kAllocationCapMb = "1024";        // the largest allocation under the sanitizers
#endif

enum class End { plays, refused, no_converter, no_buffer };
const char* name_of(End e)
{
    switch (e) {
    case End::plays: return "plays";
    case End::refused: return "refused by the loader (status 1)";
    case End::no_converter: return "refused by the converter (status 2)";
    case End::no_buffer: return "no conversion buffer (status 5)";
    }
    return "?";
}

// ---- How each file ends, on each SDL 1.2 implementation -------------------------------
// The two loaders differ, and every difference is in this table. sdl12-compat's (SDL2's)
// decodes mu-law and A-law and ADPCM with odd block settings, plays a data chunk cut
// short as far as it goes, and refuses a format without channels or rate itself. The
// classic loader reads neither G.711 encoding, refuses a data chunk cut short, takes
// zero channels (also 256, which its 8-bit field holds as 0) and zero or negative rates
// at their word, so the program's own check before the converter refuses them, and reads
// chunks without their pad byte.
struct Expected {
    End compat;
    End classic;
};
const std::map<std::string, Expected>& expected_ends()
{
    static const std::map<std::string, Expected> ends = {
        // The same on both.
        {"WellFormedPcm16",              {End::plays, End::plays}},
        {"CutShortEmpty",                {End::refused, End::refused}},
        {"CutShortInRiffId",             {End::refused, End::refused}},
        {"CutShortBeforeRiffSize",       {End::refused, End::refused}},
        {"CutShortBeforeWaveId",         {End::refused, End::refused}},
        {"CutShortBeforeFmtId",          {End::refused, End::refused}},
        {"CutShortBeforeFmtSize",        {End::refused, End::refused}},
        {"CutShortBeforeFormatTag",      {End::refused, End::refused}},
        {"CutShortBeforeChannels",       {End::refused, End::refused}},
        {"CutShortBeforeRate",           {End::refused, End::refused}},
        {"CutShortBeforeByteRate",       {End::refused, End::refused}},
        {"CutShortBeforeBlockAlign",     {End::refused, End::refused}},
        {"CutShortBeforeBits",           {End::refused, End::refused}},
        {"CutShortBeforeDataId",         {End::refused, End::refused}},
        {"CutShortBeforeDataSize",       {End::refused, End::refused}},
        {"RiffSizeLargerThanFile",       {End::plays, End::plays}},
        {"RiffSizeNear4GiB",             {End::plays, End::plays}},
        {"RiffSizeZero",                 {End::plays, End::plays}},
        {"DataSizeNear4GiB",             {End::refused, End::refused}},
        {"DataSizeAllOnesIn1KiB",        {End::refused, End::refused}},
        {"FmtSizeNear4GiB",              {End::refused, End::refused}},
        {"FmtSizeTooSmall",              {End::refused, End::refused}},
        {"DataNotWholeFrames",           {End::plays, End::plays}},
        {"AbsurdRate",                   {End::no_converter, End::no_converter}},
        {"RateOneHertz",                 {End::no_converter, End::no_converter}},
        {"EightChannels",                {End::plays, End::plays}},
        {"BitsZero",                     {End::refused, End::refused}},
        {"BitsTwelve",                   {End::refused, End::refused}},
        {"Pcm24",                        {End::refused, End::refused}},
        {"Pcm32",                        {End::refused, End::refused}},
        {"Float32",                      {End::refused, End::refused}},
        {"Float64",                      {End::refused, End::refused}},
        {"ImaAdpcm",                     {End::plays, End::plays}},
        {"MsAdpcm",                      {End::plays, End::plays}},
        {"ImaStepIndexPastTable",        {End::plays, End::plays}},
        {"ImaSamplesPerBlockMax",        {End::refused, End::refused}},
        {"ImaBlockAlignTooSmall",        {End::refused, End::refused}},
        {"ImaBlockAlignZero",            {End::refused, End::refused}},
        {"ImaLastBlockCutShort",         {End::plays, End::plays}},
        {"MsPredictor255",               {End::refused, End::refused}},
        {"MsDeltaZero",                  {End::plays, End::plays}},
        {"MsSamplesPerBlockMax",         {End::refused, End::refused}},
        {"MsBlockAlignTooSmall",         {End::refused, End::refused}},
        {"MsCoefficientCountZero",       {End::refused, End::refused}},
        {"MsCoefficientCountPastChunk",  {End::refused, End::refused}},
        {"MsLastBlockCutShort",          {End::plays, End::plays}},
        {"FmtAfterData",                 {End::refused, End::refused}},
        {"NoFmt",                        {End::refused, End::refused}},
        {"NoData",                       {End::refused, End::refused}},
        {"DuplicateFmt",                 {End::plays, End::plays}},
        {"DuplicateData",                {End::plays, End::plays}},
        {"TwentyThousandEmptyChunks",    {End::refused, End::refused}},
        {"UnknownChunkPastEnd",          {End::refused, End::refused}},
        {"RifxBigEndian",                {End::refused, End::refused}},
        {"NotWave",                      {End::refused, End::refused}},
        {"UnknownFormatTag",             {End::refused, End::refused}},
        {"ExtensibleWithoutExtension",   {End::refused, End::refused}},
        {"Directory",                    {End::refused, End::refused}},
        {"EndlessZeros",                 {End::refused, End::refused}},
        // Where the two differ: {sdl12-compat, classic}.
        {"CutShortBeforeSamples",        {End::plays, End::refused}},
        {"CutShortInFirstFrame",         {End::plays, End::refused}},
        {"DataSizeLargerThanFile",       {End::plays, End::refused}},
        {"ZeroChannels",                 {End::refused, End::no_converter}},
        {"ZeroRate",                     {End::refused, End::no_converter}},
        {"RateAllOnes",                  {End::refused, End::no_converter}},
        {"ChannelsMax",                  {End::refused, End::plays}},
        {"Channels256",                  {End::refused, End::no_converter}},
        {"BlockAlignZero",               {End::refused, End::plays}},
        {"MuLaw",                        {End::plays, End::refused}},
        {"ALaw",                         {End::plays, End::refused}},
        {"ImaSamplesPerBlockZero",       {End::plays, End::refused}},
        {"ImaEightBits",                 {End::refused, End::plays}},
        {"MsPredictorPastCoefficients",  {End::plays, End::refused}},
        {"MsSamplesPerBlockZero",        {End::plays, End::refused}},
        {"MsCoefficientCountOver256",    {End::plays, End::refused}},
        {"OddChunkWithoutPad",           {End::refused, End::plays}},
    };
    return ends;
}
// ---------------------------------------------------------------------------------------

// Why the converter step refused a file: the program's own check, the same on both.
const std::map<std::string, std::string> kConverterRefusals = {
    {"ZeroChannels", "the WAV file declares no channels"},
    {"Channels256", "the WAV file declares no channels"},
    {"ZeroRate", "the WAV file declares a sample rate of 0 Hz"},
    {"RateAllOnes", "the WAV file declares a sample rate of -1 Hz"},
    {"AbsurdRate", "the WAV file's sample rate of 2147483647 Hz is too far from the device's 22050 Hz to convert"},
    {"RateOneHertz", "the WAV file's sample rate of 1 Hz is too far from the device's 22050 Hz to convert"},
};

const std::string kHead = "Audio driver: disk\nAudio initialized at 22050 hz\n";
const std::string kLoaded = kHead + "Loaded music_game.wav\n<text> bytes going into conversion...\nSDL_BuiltAudioCVT(<text>)=";

// Which of the specified ends a run came to, or a description of what it did instead.
std::string classify(const ExitStatus& status, const std::string& lines, End* end)
{
    if (status.code == 0 && parse_playback_report(lines, "disk").parsed) {
        *end = End::plays;
        return {};
    }
    if (status.code == 1 && matches_template(lines, kHead + "Could not load WAV file: <text>")) {
        *end = End::refused;
        return {};
    }
    if (status.code == 2 && matches_template(lines, kLoaded + "-<text>\nCouldn't create audio converter: <text>\n")) {
        *end = End::no_converter;
        return {};
    }
    if (status.code == 5 && matches_template(lines, kLoaded + "<text>\nCouldn't create buffer\n")) {
        *end = End::no_buffer;
        return {};
    }
    return "an end the program must not come to: " + status.describe();
}

class DamagedFiles : public KitTest, public ::testing::WithParamInterface<CorpusFile> {
protected:
    TempDir dir_{"kit-corpus"};
};

TEST_P(DamagedFiles, EndTheSpecifiedWayOnBothLibraries)
{
    const CorpusFile& file = GetParam();
    SCOPED_TRACE("music_game.wav: " + file.fault);
    const auto want = expected_ends().find(file.name);
    ASSERT_NE(want, expected_ends().end()) << "no expected end for " << file.name;
    const End want_end = on_classic_sdl() ? want->second.classic : want->second.compat;

    place_corpus_file(file, dir_ / "music_game.wav");
    LaunchOptions o;
    o.cwd = dir_.path();
    o.hard_timeout = seconds(30);
    o.set_env = {{"SDL_AUDIO_DRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir_ / "device.raw"},
                 {"PULSE_SERVER", "unix:" + (dir_ / "no-sound-server")}};
#ifndef KIT_SANITIZED
    o.wrapper = {"prlimit", std::string("--as=") + kAddressSpaceCap, "--"};
    o.set_env["MALLOC_ARENA_MAX"] = kMallocArenas;
#else
    // The sanitizer's allocator refuses what the cap would, so a loader that asks for the
    // size a file declares (4 GiB) is refused on both builds alike.
    o.set_env["ASAN_OPTIONS"] = std::string("exitcode=86:verify_asan_link_order=0:detect_leaks=1:"
                                            "allocator_may_return_null=1:max_allocation_size_mb=") + kAllocationCapMb;
#endif
    KitProgram& p = launch("wav_playback_test", o);
    const ExitStatus status = expect_exit(p.child(), seconds(25));
    const std::string lines = program_lines(p.child().stderr_text());

    End end = End::plays;
    const std::string wrong = classify(status, lines, &end);
    ASSERT_TRUE(wrong.empty()) << wrong << "\n" << p.child().stderr_text();
    EXPECT_EQ(end, want_end) << "ended: " << name_of(end) << "; expected: " << name_of(want_end) << "\n" << lines;
    RecordProperty("ended", name_of(end));

    if (end == End::no_converter) {
        const auto why = kConverterRefusals.find(file.name);
        ASSERT_NE(why, kConverterRefusals.end()) << "refused by the converter, for no reason of the program's:\n" << lines;
        EXPECT_TRUE(matches_template(lines, kLoaded + "-1\nCouldn't create audio converter: " + why->second + "\n"))
            << lines;
    }

    // A well-formed encoding the loader accepts must come out as its tone.
    if (end == End::plays && file.tone) {
        const Signal out = to_signal(read_file(dir_ / "device.raw"),
                                     on_classic_sdl() ? PcmFormat{22050, 1, 16, true} : PcmFormat{44100, 2, 16, true});
        const SoundSpan span = find_sound(out, 0.05);
        ASSERT_TRUE(span.found) << "the device received silence only";
        EXPECT_NEAR(span.duration(), 0.3, 0.03);
        EXPECT_NEAR(estimate_frequency(out, span.onset + 0.03, span.offset - 0.03), kCorpusToneHz, kCorpusToneHz * 0.01);
        EXPECT_NEAR(tone_amplitude(out, kCorpusToneHz, span.onset + 0.03, span.offset - 0.03), kCorpusToneAmplitude, 0.06);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, DamagedFiles, ::testing::ValuesIn(wav_corpus()),
                         [](const ::testing::TestParamInfo<CorpusFile>& p) { return p.param.name; });

TEST(CorpusTable, EveryFileHasAnExpectedEndAndEveryEndAFile)
{
    std::set<std::string> names;
    for (const CorpusFile& f : wav_corpus()) {
        EXPECT_TRUE(names.insert(f.name).second) << "two files named " << f.name;
        EXPECT_FALSE(f.fault.empty()) << f.name << " does not say what is wrong with it";
    }
    for (const auto& [name, ends] : expected_ends()) EXPECT_TRUE(names.count(name)) << name << " is not in the corpus";
    EXPECT_EQ(names.size(), expected_ends().size());
}

}  // namespace
}  // namespace test_support
