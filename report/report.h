// The report kit-check leaves behind: for each program, the checks with their verdicts
// and reasons, the pictures taken at the moments that matter, the program's standard
// error and any sound files; and what the machine runs on. Written as one HTML page
// (index.html) that needs no network, with the PNG and WAV files beside it, and for
// programs as report.json (its format: report.schema.json, kReportSchemaVersion) and
// junit.xml (a test suite per program, a test case per check).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "checks.h"
#include "hardware_types.h"
#include "report_format.h"

namespace kit {
class Image;  // image.h: a picture the report saves beside its page
}

namespace report {

// The format's names the report's model is made of.
using report_format::CheckDef;
using report_format::Hardware;
using report_format::JudgedBy;
using report_format::OpenGl;
using report_format::Result;
using report_format::RunKind;
using report_format::SoundCard;
using report_format::Stack;
using report_format::StackPart;

// A quantity a check measured, e.g. {"turning rate", 96.2, "degrees/s"}.
struct Figure {
    std::string name;
    double value = 0;
    std::string unit;
};

// A check made: its row in the table of checks (checks.h) and its verdict.
struct Check {
    const CheckDef* def = nullptr;
    Result result = Result::failed;
    std::string why;      // what was seen, against what was expected
    std::vector<Figure> figures{};
    double seconds = 0;   // from the previous check (or the session's start) to this verdict

    std::string id() const { return std::string(def->id); }
    std::string name() const { return std::string(def->sentence); }  // e.g. "turns at 96 degrees per second"
    JudgedBy judged_by() const { return def->judged_by; }
    bool passed() const { return result == Result::passed; }
    bool failed() const { return result == Result::failed; }
    // Neither passed nor failed: skipped or not run.
    bool unjudged() const { return result == Result::skipped || result == Result::not_run; }
};

// How a program ended: the words the page gives it, and the same as fields.
struct Ending {
    std::string words;               // "ended with exit status 0", "was still running; kit-check ended it"
    std::optional<int> exit_status{};  // it exited, with this status
    std::optional<int> signal{};       // a signal ended it
    bool timed_out = false;          // kit-check ended it at its hard deadline
    bool empty() const { return words.empty(); }
};

// A tune's dropout, as the recording showed it: where on the file's time line and how long.
struct Dropout {
    double at_s = 0;
    double length_s = 0;
};

// Something a person should know about how the workstation served the kit, beside the
// checks (see notes.h): OpenGL drawn in software, sound into a null sink, and the like.
struct Note {
    std::string id;       // e.g. "software-opengl"
    std::string text;     // one line: what was seen, what it usually means, what to look at
};

struct Picture {
    std::string file;     // beside index.html
    std::string caption;
    bool wide = false;    // shown larger (the sound pictures)
};

// A table of a session's own under its pictures (the person's dexterity targets): a
// heading, a line above it and rows of text cells. Each row may carry values for
// programs that read the page, as data-NAME attributes.
struct Table {
    std::string name;      // its class on the page, e.g. "dexterity"; the line above has NAME-results
    std::string row_name;  // each row's class, e.g. "target"
    std::string heading;
    std::string text;
    std::vector<std::string> columns;
    struct Row {
        std::vector<std::string> cells;
        std::vector<std::pair<std::string, std::string>> data;  // NAME, value
    };
    std::vector<Row> rows;
};

struct Section {
    std::string program;
    std::string intro;                    // what the session did, as a person would
    std::vector<Check> checks;
    std::vector<Picture> pictures;
    std::vector<std::pair<std::string, std::string>> files;  // file, what it holds
    std::vector<Table> tables;
    std::string stderr_text;
    Ending ended;                         // how the program ended
    std::optional<double> frames_per_second;  // the cube's, as it turned
    std::optional<Dropout> dropout;       // the tune's, when its recording had one
    // The session's start, then the last verdict (on the driver's clock, kit::Clock).
    std::chrono::steady_clock::time_point mark = std::chrono::steady_clock::now();
    bool not_run = false;                 // the run was cut short before this program
    bool interrupted = false;             // the run was cut short during this program

    // Makes the check `def` (an entry of the table, of this section's program).
    void check(const CheckDef& def, bool passed, const std::string& why, std::vector<Figure> measured = {});
    void skip(const CheckDef& def, const std::string& why);
    // Lists `def` as not run (the run was cut short before it), in the table's order
    // among the checks made.
    void not_reached(const CheckDef& def, const std::string& why);
    bool passed() const;  // no check failed, and at least one was judged
    // "passed", "failed", "interrupted" or "not run": the program's result in report.json.
    std::string result() const;
};

// The display the programs ran on, as report.json's "display" has it.
struct DisplayUsed {
    std::string kind;  // "private-xvfb" (kit-check's own Xvfb), "private-weston", "given"
    std::string name;  // ":1"
    int width = 0, height = 0, depth = 0;  // its default screen's; 0 when it could not be opened
    OpenGl opengl;
    std::string chosen_because;       // why kit-check took its own display of this kind; empty for a given one
    std::string compositor_renderer;  // private-weston: what Weston's GL renderer composites with
};

// The sound server the tune played into, as report.json's "sound" has it.
struct SoundUsed {
    std::string kind;          // "private-null-sink" (kit-check's own PulseAudio or PipeWire), "private-card", "given"
    std::string server;        // as given to kit-check ("default", an address) or the private one's address
    std::string sink;          // the sink recorded from
    // What pactl says of the server; error: why it did not answer.
    std::string server_name, server_version, sample_spec, error;
    std::string audio_driver;  // SDL's audio driver as wav_playback_test reported it; empty when it did not
    std::optional<SoundCard> card;  // private-card: the card it played on
    std::string not_aloud;          // --audible could not play the tune aloud: why; empty otherwise
    std::string software, software_version;  // "PipeWire", "0.3.65"; "PulseAudio", "16.1"; empty when not known
};

class Report {
public:
    explicit Report(std::string dir);
    const std::string& dir() const { return dir_; }
    std::string path(const std::string& file) const { return dir_ + "/" + file; }

    // Saves an image beside the page and adds it to the section's pictures.
    void picture(Section& section, const std::string& file, const kit::Image& image, const std::string& caption);

    std::vector<std::pair<std::string, std::string>> machine;  // label, value: the page's table
    DisplayUsed display;      // the same as fields, for report.json and the notes
    SoundUsed sound;
    std::vector<Section> sections;
    std::vector<Note> notes;  // filled after the checks
    bool strict = false;      // --strict: each note counts as a failure
    // Lines for the summary after the checks: what the person's "no" answers put in doubt.
    std::vector<std::string> doubts;
    // For report.json: the kit and the check that ran.
    std::string host;
    std::string checked_at;      // UTC, ISO 8601
    std::string kit_folder;
    std::string sdl = "unknown"; // "compat", "classic" or "unknown"
    std::string sdl_library;     // the SDL 1.2 file the programs load; empty when none was found
    std::string probe_library;   // the preload library the programs ran with
    Hardware hardware;           // the machine's GPUs and sound cards
    bool gpu_used = false;       // the run drew on a GPU (a hardware renderer)
    bool sound_card_played = false;  // the tune was played on one of this machine's sound cards
    Stack stack;                 // the packages the run went through
    // The files the programs mapped as they ran (each file once), for the stack.
    std::vector<std::string> mapped_files;
    // A signal cut the run short, during this program: the checks after it were not
    // run, and the run did not pass.
    struct Interruption {
        std::string program;
        int signal = 0;
        std::string words() const;  // "interrupted during wav_playback_test (SIGINT)"
    };
    std::optional<Interruption> interrupted;
    // A run cut short: the program it was in (its section, as far as it got, is the last)
    // and every check the run would have made and did not, as not run.
    void cut_short(const std::string& during, int signal, RunKind run);

    // No check failed (skipped ones neither pass nor fail).
    bool passed() const;
    // Every check passed and, with --strict, there are no notes: the exit status's verdict.
    bool succeeded() const { return passed() && !(strict && !notes.empty()); }
    // index.html, report.json and junit.xml, as they are written.
    std::string html_text() const;
    std::string json_text() const;
    std::string junit_text() const;
    // Writes the three into the folder together, whole or none of them (whole_files.h):
    // a folder never holds a verdict beside a file cut short. Throws saying why not.
    void write_files() const;
    // The short summary kit-check prints: one line per check, one per note, the totals
    // and the report's path.
    std::string summary() const;

private:
    std::string dir_;
};

}  // namespace report
