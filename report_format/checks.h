// The checks kit-check makes, one row each: a stable id that report.json, junit.xml
// and kit-fleet know the check by, the program it checks, the sentence printed and shown
// for it, in which runs it is made and who judges it. The sessions make their checks by
// these rows (checks::row("cube.window")); the summary, report.json, junit.xml, --list-checks,
// the man page's table, the tests' counts and the README's list of checks all come from
// this table.
//
// kChecks lists the rows in the order the sessions make them, so a run's checks are the
// table's, in its order, less those its run does not make (or did not reach). A new
// check is one row in its place; its id never changes after it has been in a report,
// even when its sentence does.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace report_format {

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

// Every check, in the order the sessions make them.
inline constexpr CheckDef kChecks[] = {
//   id                             program     sentence                                                                     made in             judged by
    {"cube.window",                 kCube,      "opens its 640x480 OpenGL window",                                           MadeIn::every_run,  JudgedBy::kit_check},
    {"cube.turn-rate",              kCube,      "turns at 96 degrees per second",                                            MadeIn::every_run,  JudgedBy::kit_check},
    {"cube.pictures",               kCube,      "shows the colour cube at the angles it was drawn at",                       MadeIn::every_run,  JudgedBy::kit_check},
    {"cube.seen-by-person",         kCube,      "the person sees a colour cube turning in a window",                         MadeIn::guided,     JudgedBy::person},
    {"cube.pause",                  kCube,      "space pauses it: frames go on, the picture stands still",                   MadeIn::every_run,  JudgedBy::kit_check},
    {"cube.resume",                 kCube,      "space again resumes it without a jump",                                     MadeIn::every_run,  JudgedBy::kit_check},
    {"cube.escape",                 kCube,      "Escape ends it with status 0 and nothing on standard error",                MadeIn::every_run,  JudgedBy::kit_check},

    {"wav.file",                    kWav,       "the kit's music_game.wav is a PCM WAV file",                                MadeIn::stopping,   JudgedBy::kit_check},
    {"wav.stream",                  kWav,       "the sound server can be recorded",                                          MadeIn::stopping,   JudgedBy::kit_check},
    {"wav.plays",                   kWav,       "plays to the end and ends with status 0",                                   MadeIn::every_run,  JudgedBy::kit_check},
    {"wav.driver",                  kWav,       "reports the audio driver it was given",                                     MadeIn::every_run,  JudgedBy::kit_check},
    {"wav.whole-tune",              kWav,       "the recording holds the whole tune",                                        MadeIn::every_run,  JudgedBy::kit_check},
    {"wav.matches-file",            kWav,       "the recorded tune matches the file",                                        MadeIn::every_run,  JudgedBy::kit_check},
    {"wav.heard-by-microphone",     kWav,       "the microphone hears the tune from the speakers",                           MadeIn::listen,     JudgedBy::kit_check},
    {"wav.heard-by-person",         kWav,       "the person hears the tune",                                                 MadeIn::guided,     JudgedBy::person},

    {"dexterity.window",            kDexterity, "opens its 640x480 window and shows a target",                               MadeIn::every_run,  JudgedBy::kit_check},
    {"dexterity.hit",               kDexterity, "a click on a target prints \"Got target\" and brings the next one",         MadeIn::unattended, JudgedBy::kit_check},
    {"dexterity.miss",              kDexterity, "a click beside the target prints \"Miss\" and brings the next one",         MadeIn::unattended, JudgedBy::kit_check},
    {"dexterity.sizes",             kDexterity, "minus makes the targets larger, plus smaller",                              MadeIn::unattended, JudgedBy::kit_check},
    {"dexterity.expiry",            kDexterity, "an unclicked target expires after 2 s without a message",                   MadeIn::unattended, JudgedBy::kit_check},
    {"dexterity.escape",            kDexterity, "Escape ends it with status 0",                                              MadeIn::every_run,  JudgedBy::kit_check},
    {"dexterity.lines",             kDexterity, "standard error holds exactly the hits and misses",                          MadeIn::unattended, JudgedBy::kit_check},
    {"dexterity.targets-on-screen", kDexterity, "every target drawn shows on screen where it was drawn",                     MadeIn::guided,     JudgedBy::kit_check},
    {"dexterity.clicks-answered",   kDexterity, "the person's clicks reach the program, each answered with a hit or a miss", MadeIn::guided,     JudgedBy::kit_check},
    {"dexterity.pointer-by-person", kDexterity, "the person's clicks land where they point",                                 MadeIn::guided,     JudgedBy::person},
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
// The row with this id, for the code that makes its check: row("cube.window"). An id
// the table does not hold is a fault of the kit's own code (std::logic_error), and
// fails to compile where the row is needed as a constant.
namespace checks {
constexpr const CheckDef& row(std::string_view id)
{
    for (const CheckDef& c : kChecks)
        if (c.id == id) return c;
    throw std::logic_error("no check " + std::string(id) + " in the table");
}
}  // namespace checks
// The entry of this program with this sentence (how version-1 reports, which carry no
// ids, name a check); nullptr when the table has none.
const CheckDef* find_check(std::string_view program, std::string_view sentence);
// Whether `def` is one of kChecks' entries.
bool in_table(const CheckDef& def);
// The table for kit-check --list-checks: a line per check, in the table's order, of its
// id, program and sentence separated by tabs.
std::string list_checks();

}  // namespace report_format
