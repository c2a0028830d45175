// The checks kit-check makes, one entry each: a stable id that report.json, junit.xml
// and kit-fleet know the check by, the program it checks, the sentence printed and shown
// for it, who judges it and in which runs it is made. The sessions make their checks by
// these entries; the summary, report.json, junit.xml, the tests' counts and the README's
// list of checks all come from this table.
//
// kChecks lists the entries in the order the sessions make them, so a run's checks are
// the table's, in its order, less those its run does not make (or did not reach). A new
// check is one entry below and its place in kChecks; its id never changes after it has
// been in a report, even when its sentence does.
#pragma once

#include <string_view>
#include <vector>

namespace kit_check {

// Who judges a check: kit-check itself from what it read back, or the person at the
// workstation answering a question on the terminal.
enum class JudgedBy { kit_check, person };

// In which runs a check is made.
enum class MadeIn {
    every_run,   // unattended and guided alike
    unattended,  // only with nobody at the terminal: kit-check does what a person would
    guided,      // only with a person at the terminal (--guided)
    listen,      // only with --listen
    stopping,    // only when it fails: what the session needs before it can begin (it then
                 // makes none of its program's other checks)
};

struct CheckDef {
    std::string_view id;        // "cube.turn-rate"
    std::string_view program;   // "cube_demo"
    std::string_view sentence;  // "turns at 96 degrees per second"
    MadeIn made_in;
    JudgedBy judged_by;
};

// The kit's three programs, in the order kit-check runs them.
inline constexpr std::string_view kCube = "cube_demo";
inline constexpr std::string_view kWav = "wav_playback_test";
inline constexpr std::string_view kDexterity = "dexterity_test";
inline constexpr std::string_view kPrograms[] = {kCube, kWav, kDexterity};

namespace checks {

using M = MadeIn;
constexpr JudgedBy kKit = JudgedBy::kit_check;
constexpr JudgedBy kPerson = JudgedBy::person;

//                                            id                             program     sentence                                                                     made in        judged by
inline constexpr CheckDef cube_window{        "cube.window",                 kCube,      "opens its 640x480 OpenGL window",                                           M::every_run,  kKit};
inline constexpr CheckDef cube_turn_rate{     "cube.turn-rate",              kCube,      "turns at 96 degrees per second",                                            M::every_run,  kKit};
inline constexpr CheckDef cube_pictures{      "cube.pictures",               kCube,      "shows the colour cube at the angles it was drawn at",                       M::every_run,  kKit};
inline constexpr CheckDef cube_seen{          "cube.seen-by-person",         kCube,      "the person sees a colour cube turning in a window",                         M::guided,     kPerson};
inline constexpr CheckDef cube_pause{         "cube.pause",                  kCube,      "space pauses it: frames go on, the picture stands still",                   M::every_run,  kKit};
inline constexpr CheckDef cube_resume{        "cube.resume",                 kCube,      "space again resumes it without a jump",                                     M::every_run,  kKit};
inline constexpr CheckDef cube_escape{        "cube.escape",                 kCube,      "Escape ends it with status 0 and nothing on standard error",                M::every_run,  kKit};

inline constexpr CheckDef wav_file{           "wav.file",                    kWav,       "the kit's music_game.wav is a PCM WAV file",                                M::stopping,   kKit};
inline constexpr CheckDef wav_stream{         "wav.stream",                  kWav,       "the sound server can be recorded",                                          M::stopping,   kKit};
inline constexpr CheckDef wav_plays{          "wav.plays",                   kWav,       "plays to the end and ends with status 0",                                   M::every_run,  kKit};
inline constexpr CheckDef wav_driver{         "wav.driver",                  kWav,       "reports the audio driver it was given",                                     M::every_run,  kKit};
inline constexpr CheckDef wav_whole{          "wav.whole-tune",              kWav,       "the recording holds the whole tune",                                        M::every_run,  kKit};
inline constexpr CheckDef wav_matches{        "wav.matches-file",            kWav,       "the recorded tune matches the file",                                        M::every_run,  kKit};
inline constexpr CheckDef wav_microphone{     "wav.heard-by-microphone",     kWav,       "the microphone hears the tune from the speakers",                           M::listen,     kKit};
inline constexpr CheckDef wav_heard{          "wav.heard-by-person",         kWav,       "the person hears the tune",                                                 M::guided,     kPerson};

inline constexpr CheckDef dexterity_window{   "dexterity.window",            kDexterity, "opens its 640x480 window and shows a target",                               M::every_run,  kKit};
inline constexpr CheckDef dexterity_hit{      "dexterity.hit",               kDexterity, "a click on a target prints \"Got target\" and brings the next one",         M::unattended, kKit};
inline constexpr CheckDef dexterity_miss{     "dexterity.miss",              kDexterity, "a click beside the target prints \"Miss\" and brings the next one",         M::unattended, kKit};
inline constexpr CheckDef dexterity_sizes{    "dexterity.sizes",             kDexterity, "minus makes the targets larger, plus smaller",                              M::unattended, kKit};
inline constexpr CheckDef dexterity_expiry{   "dexterity.expiry",            kDexterity, "an unclicked target expires after 2 s without a message",                   M::unattended, kKit};
inline constexpr CheckDef dexterity_escape{   "dexterity.escape",            kDexterity, "Escape ends it with status 0",                                              M::every_run,  kKit};
inline constexpr CheckDef dexterity_lines{    "dexterity.lines",             kDexterity, "standard error holds exactly the hits and misses",                          M::unattended, kKit};
inline constexpr CheckDef dexterity_on_screen{"dexterity.targets-on-screen", kDexterity, "every target drawn shows on screen where it was drawn",                     M::guided,     kKit};
inline constexpr CheckDef dexterity_answered{ "dexterity.clicks-answered",   kDexterity, "the person's clicks reach the program, each answered with a hit or a miss", M::guided,     kKit};
inline constexpr CheckDef dexterity_pointer{  "dexterity.pointer-by-person", kDexterity, "the person's clicks land where they point",                                 M::guided,     kPerson};

}  // namespace checks

// Every check, in the order the sessions make them.
inline constexpr const CheckDef* kChecks[] = {
    &checks::cube_window, &checks::cube_turn_rate, &checks::cube_pictures, &checks::cube_seen, &checks::cube_pause,
    &checks::cube_resume, &checks::cube_escape,
    &checks::wav_file, &checks::wav_stream, &checks::wav_plays, &checks::wav_driver, &checks::wav_whole,
    &checks::wav_matches, &checks::wav_microphone, &checks::wav_heard,
    &checks::dexterity_window, &checks::dexterity_hit, &checks::dexterity_miss, &checks::dexterity_sizes,
    &checks::dexterity_expiry, &checks::dexterity_escape, &checks::dexterity_lines, &checks::dexterity_on_screen,
    &checks::dexterity_answered, &checks::dexterity_pointer,
};

// What kind of run: guided (a person at the terminal) or not, with --listen or not.
struct RunKind {
    bool guided = false;
    bool listen = false;
};
// The checks such a run makes when each session gets through all its steps, in order;
// of one program only when `program` is given.
std::vector<const CheckDef*> checks_made(RunKind run, std::string_view program = {});
// The entry with this id; nullptr when the table has none.
const CheckDef* find_check(std::string_view id);
// The entry of this program with this sentence (how version-1 reports, which carry no
// ids, name a check); nullptr when the table has none.
const CheckDef* find_check(std::string_view program, std::string_view sentence);
// Whether `def` is one of kChecks' entries.
bool in_table(const CheckDef& def);

}  // namespace kit_check
