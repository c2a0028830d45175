// kit-check: an unattended check of a workstation. Runs the kit's three programs as a
// person would (on the display it is given, or on a private one, Xvfb or Weston; into the
// sound server it is given, or into a private PulseAudio's null sink or, with --audible,
// sound card: private_setup.h), checks what it saw, and writes a
// report folder: index.html with the pictures, recordings and standard error beside it,
// and report.json and junit.xml for programs.
// Then notes how the capabilities were served where a person should know (notes.h).
// Prints one line per check, one per note and the report's path; exits 0 only when no
// check failed (and, with --strict, nothing was noted).
// With --guided and a terminal on standard input, a person at the workstation takes
// part: see guided.h.
#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "cube_model.h"
#include "guided.h"
#include "interruption.h"
#include "kit_program.h"
#include "machine.h"
#include "notes.h"
#include "private_setup.h"
#include "pulse.h"
#include "report.h"
#include "report_folder.h"
#include "session.h"
#include "terminal_window.h"
#include "xserver.h"

namespace kit_check {

namespace {

const char* const kUsage =
    "usage: kit-check [--display DISPLAY | --private-display xvfb|weston|auto] [--pulse-server SERVER | --audible]\n"
    "                 [--kit DIR] [--report DIR | --reports-in DIR] [--strict] [--guided [--answer-timeout SECONDS]]\n"
    "                 [--listen] [--progress FILE]\n"
    "  --display DISPLAY      run the programs on this X display instead of a private one\n"
    "  --private-display KIND the private display: xvfb (always software OpenGL), weston (Weston's\n"
    "                         headless GL renderer with XWayland: the GPU where there is one) or\n"
    "                         auto (the default: weston where a GPU's render node can be opened)\n"
    "  --pulse-server SERVER  play into this PulseAudio server (\"default\": the one this session\n"
    "                         reaches) and record its default sink, instead of a private null sink\n"
    "  --audible              play the tune aloud: into this session's sound server when one answers,\n"
    "                         else on a free sound card through a private server; else the null sink\n"
    "  --kit DIR              the kit folder to check (default: the folder kit-check is in, when it\n"
    "                         holds the programs; else " KIT_CHECK_DEFAULT_KIT ")\n"
    "  --report DIR           where to write the report: a new or empty folder (default: a new folder\n"
    "                         kit-report-HOST-DATE-TIME, or -2, -3, ... after it when that is taken)\n"
    "  --reports-in DIR       make that new folder in DIR instead of the working folder\n"
    "  --guided               with a person at the workstation: say what to look for, ask on the\n"
    "                         terminal (y, n or s; Enter repeats), and let them click the targets;\n"
    "                         without a terminal on standard input, the check runs unattended\n"
    "  --answer-timeout S     a question unanswered for S seconds is skipped (default: 60)\n"
    "  --listen               also record the default input (a microphone) while the tune plays\n"
    "                         and check that it heard the tune; skipped without an input device\n"
    "  --progress FILE        keep in FILE (one line, replaced) what the run is at: the program that\n"
    "                         runs, or setting up, or noting how the machine served the kit\n"
    "  --strict               count each note (software OpenGL, a null sink, ...) as a failure\n"
    "  -h, --help             print this help and exit\n"
    "Exit status: 0 when no check failed, 1 when one failed (or, with --strict, something\n"
    "was noted), 2 when the check could not run.\n";

// The kit folder kit-check sits in, when it was installed into one; else the build's.
std::string default_kit()
{
    std::error_code ec;
    const auto here = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    if (!ec && std::filesystem::exists(here / "cube_demo", ec)) return here.string();
    return KIT_CHECK_DEFAULT_KIT;
}

struct Options {
    std::string display;
    std::string pulse_server;
    std::string kit = default_kit();
    std::string report;
    std::string reports_in;
    std::string progress;
    bool strict = false;
    bool guided = false;
    bool listen = false;
    bool audible = false;
    DisplayMode private_display = DisplayMode::automatic;
    std::chrono::milliseconds answer_timeout = kAnswerTimeout;
};

// A bad argument: one line naming the option and what it takes (main adds the usage).
struct BadArgument : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The seconds --answer-timeout takes: a plain number, above 0 and at most an hour.
std::optional<std::chrono::milliseconds> answer_timeout_of(const std::string& v)
{
    errno = 0;
    char* end = nullptr;
    const double seconds = std::strtod(v.c_str(), &end);
    if (v.empty() || std::isspace(static_cast<unsigned char>(v[0])) || *end != '\0' || errno != 0 || !(seconds > 0) ||
        seconds > 3600)
        return std::nullopt;
    return std::chrono::milliseconds(std::max(1L, std::lround(seconds * 1000)));
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // "--report=DIR" as well as "--report DIR".
        std::optional<std::string> attached;
        if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            attached = a.substr(eq + 1);
            a.erase(eq);
        }
        // The option's value: the next argument, unless it is missing, empty or another option.
        auto value = [&](const char* takes) -> std::string {
            if (attached && !attached->empty()) return *attached;
            if (attached || i + 1 >= argc || argv[i + 1][0] == '\0' || std::string(argv[i + 1]).rfind("--", 0) == 0)
                throw BadArgument(a + " needs " + takes);
            return argv[++i];
        };
        auto flag = [&](bool& field) {
            if (attached) throw BadArgument(a + " takes no value");
            field = true;
        };
        // The option's value as `read` makes it of the text, which must take it.
        auto parsed = [&](const char* takes, auto read) {
            const std::string v = value(takes);
            const auto made = read(v);
            if (!made) throw BadArgument(a + " takes " + takes + ", not \"" + v + "\"");
            return *made;
        };
        if (a == "--display") o.display = value("an X display, such as :0");
        else if (a == "--pulse-server") o.pulse_server = value("a PulseAudio server, such as unix:/run/user/1000/pulse/native, or default");
        else if (a == "--kit") o.kit = value("a kit folder");
        else if (a == "--report") o.report = value("a folder for the report");
        else if (a == "--reports-in") o.reports_in = value("a folder to make the report's folder in");
        else if (a == "--progress") o.progress = value("a file to keep the run's progress in");
        else if (a == "--strict") flag(o.strict);
        else if (a == "--guided") flag(o.guided);
        else if (a == "--listen") flag(o.listen);
        else if (a == "--audible") flag(o.audible);
        else if (a == "--private-display") o.private_display = parsed("xvfb, weston or auto", display_mode);
        else if (a == "--answer-timeout") o.answer_timeout = parsed("a number of seconds above 0, at most 3600", answer_timeout_of);
        else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (a.rfind('-', 0) == 0) {
            throw BadArgument("unknown option " + a);
        } else {
            throw BadArgument("takes options only, not \"" + a + "\"");
        }
    }
    if (!o.report.empty() && !o.reports_in.empty()) throw BadArgument("--report and --reports-in: give one of them");
    return o;
}

void require_programs(const std::string& kit)
{
    for (const std::string_view program : kPrograms)
        if (!std::filesystem::exists(kit + "/" + std::string(program)))
            throw std::runtime_error("no " + std::string(program) + " in the kit folder " + kit);
}

// The folder given with --report, or a fresh one named for the host and the time; held
// by this run alone until it ends.
ReportFolder report_folder(const Options& o)
{
    if (!o.report.empty()) return ReportFolder::given(o.report);
    return ReportFolder::fresh(o.reports_in.empty() ? "." : o.reports_in,
                               "kit-report-" + host_name() + "-" + now_stamp("%Y%m%d-%H%M%S"));
}

// The display the programs run on: the one given, or kit-check's own (private_setup.h).
// The report gets its fields; its description is its line in the machine table.
DisplayInUse display_for(const Options& o, Setup& setup, Report& report)
{
    DisplayInUse d = use_display(o.display, o.private_display);
    setup.display = d.display;
    report.display.kind = kind_name(d.kind);
    report.display.name = setup.display;
    report.display.chosen_because = d.why;
    if (d.weston) report.display.compositor_renderer = d.weston->renderer();
    const Screen screen = screen_of(setup.display);
    report.display.width = screen.width;
    report.display.height = screen.height;
    report.display.depth = screen.depth;
    report.display.opengl = opengl_info(setup.display);
    return d;
}

// The sound server the programs play into and the recorder records: the one given
// ("default": the one this session reaches), or kit-check's own PulseAudio or PipeWire
// on its null sink or, with --audible, on a card (private_setup.h). The report gets its fields; the
// returned description, with pactl's words added, is its line in the machine table.
SoundInUse sound_for(const Options& o, Setup& setup, Report& report)
{
    SoundInUse u = use_sound(o.pulse_server, o.audible, setup.scratch);
    setup.audio_env = u.env;
    setup.monitor = u.monitor;
    report.sound.kind = u.kind;
    report.sound.server = u.server ? u.env.at("PULSE_SERVER") : o.pulse_server.empty() ? "default" : o.pulse_server;
    if (u.server) report.sound.sink = u.server->sink();
    report.sound.card = u.card;
    report.sound.not_aloud = u.not_aloud;
    const SoundServer server = sound_server(setup.audio_env);
    u.description += server.describe();
    if (server.on_pipewire()) setup.record_fragment = kit::kPipeWireFragment;
    report.sound.server_name = server.name;
    report.sound.server_version = server.version;
    report.sound.software = server.software();
    report.sound.software_version = server.software_version();
    report.sound.sample_spec = server.sample_spec;
    report.sound.error = server.error;
    if (!u.server) report.sound.sink = server.default_sink;
    // The programs play into the sink that is recorded. On the session's server that is
    // its default sink, named for them: a user's PULSE_SINK or client.conf default-sink
    // would send the classic library's stream to another sink (sdl12-compat asks the
    // server for its default itself), and the recording of the default held nothing. On
    // kit-check's own server, they play without the user's stream latency as well.
    if (!u.server && !server.default_sink.empty()) setup.audio_env["PULSE_SINK"] = server.default_sink;
    if (u.server) setup.audio_unset.push_back(kit::kUserStreamLatency);
    setup.private_sink = u.kind == "private-null-sink";
    return u;
}

// The person at the terminal for --guided, told what is coming; none without a terminal.
std::unique_ptr<Person> person_for(const Options& o)
{
    if (!o.guided) return nullptr;
    if (!at_a_terminal()) {
        std::cerr << "kit-check: standard input is not a terminal: nobody to ask; checking unattended\n";
        return nullptr;
    }
    auto person = std::make_unique<Person>(o.answer_timeout);
    person->say("kit-check: a guided check of this workstation's display, sound and pointer. It runs each of the "
                "kit's three programs with you, says what to look for, and asks a short question after each: "
                "answer y (yes), n (no) or s (skip), then Enter.");
    return person;
}

// The audio driver wav_playback_test named on its own "Audio driver: " line; empty when
// it printed none.
std::string audio_driver(const Report& report)
{
    const std::string prefix = "Audio driver: ";
    for (const Section& s : report.sections) {
        if (s.program != kWav) continue;
        std::istringstream err(s.stderr_text);
        for (std::string line; std::getline(err, line);)
            if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    return "";
}

// What the run saw of the machine and how it was served, for the report's files.
void record_machine(Report& report, const Setup& setup, const Options& o, DisplayKind display,
                    const std::string& not_aloud)
{
    report.sound.audio_driver = audio_driver(report);
    report.machine.push_back({"Audio driver", report.sound.audio_driver.empty()
                                                  ? "not reported (see wav_playback_test's standard error)"
                                                  : report.sound.audio_driver});
    Served served = observe(setup, report, display, setup.private_sink);
    served.not_aloud = not_aloud;
    for (const auto& row : hardware_rows(served)) report.machine.push_back(row);
    report.notes = notes_for(served);
    report.hardware = served.hardware;
    report.gpu_used = drew_on_gpu(served);
    report.sound_card_played = played_on_card(served);
    report.strict = o.strict;
    report.host = host_name();
    report.checked_at = now_stamp("%Y-%m-%dT%H:%M:%SZ", true);
    report.kit_folder = setup.kit;
    report.sdl = setup.sdl;
    report.probe_library = kit::probe_library();
}

// What the run is at, in `current` and, with --progress, in its file: written beside it
// and renamed over it, so a reader sees the old line or the new one. A file that cannot
// be written does not stop the check.
void at(const Options& o, std::string& current, std::string_view what)
{
    current = std::string(what);
    if (o.progress.empty()) return;
    const std::string part = o.progress + ".part";
    if (FILE* f = std::fopen(part.c_str(), "w")) {
        const bool written = std::fprintf(f, "%s\n", current.c_str()) > 0;
        if (std::fclose(f) == 0 && written) std::rename(part.c_str(), o.progress.c_str());
    }
}

// Runs the checks into `report`; `current` names what it is doing (the program whose
// session runs), for a run cut short.
int run_checks(const Options& o, Report& report, std::string& current)
{
    at(o, current, "setting up");
    report.strict = o.strict;
    report.host = host_name();
    kit::TempDir scratch("kit-check");
    // Mesa keeps the shaders it compiles in the user's cache folder (~/.cache): kit-check's
    // own OpenGL context and the programs keep theirs in the scratch folder instead, which
    // goes with the run. (No other thread reads the environment yet.)
    setenv("MESA_SHADER_CACHE_DIR", (scratch / "mesa-shader-cache").c_str(), 1);
    setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
    Setup setup;
    setup.kit = std::filesystem::canonical(o.kit).string();
    setup.scratch = scratch.path();

    const DisplayInUse display = display_for(o, setup, report);
    const SoundInUse sound = sound_for(o, setup, report);
    const SdlLibrary sdl = sdl_library(setup.kit);
    setup.sdl = sdl.implementation;
    // The kit as report.json has it, for a run cut short as well.
    report.kit_folder = setup.kit;
    report.sdl = setup.sdl;
    report.sdl_library = sdl.path;
    report.probe_library = kit::probe_library();
    report.machine = {{"Host", host_name()}, {"System", kernel()}, {"Checked", now_stamp("%Y-%m-%d %H:%M:%S %Z")},
                      {"Kit folder", setup.kit}, {"Display", display.description}};
    for (const auto& entry : opengl_rows(report.display.opengl)) report.machine.push_back(entry);
    report.machine.push_back({"SDL implementation", sdl.description});
    report.machine.push_back({"Sound server", sound.description});

    const std::unique_ptr<Person> person = person_for(o);
    setup.person = person.get();
    std::unique_ptr<TerminalWindow> terminal;
    if (person) {
        // The questions and each program's whole window in sight together; the terminal
        // has the focus for the answers.
        terminal = std::make_unique<TerminalWindow>(setup.display);
        person->say(terminal->plan(kit::cube::kWidth, kit::cube::kHeight));
        person->before_asking([t = terminal.get()] { t->focus(); });
        setup.terminal = terminal.get();
    }
    setup.listen = o.listen;
    at(o, current, kCube);
    report.sections.push_back(run_cube(setup, report));
    at(o, current, kWav);
    report.sections.push_back(run_wav(setup, report));
    at(o, current, kDexterity);
    report.sections.push_back(run_dexterity(setup, report));
    at(o, current, "noting how the machine served the kit");
    report.doubts = doubts(report.sections);

    record_machine(report, setup, o, display.kind, sound.not_aloud);
    report.write_html();
    report.write_json();
    report.write_junit();
    if (person) person->say("");
    std::cout << report.summary();
    return report.succeeded() ? 0 : 1;
}

// A run cut short by a signal: what it started has ended with its objects; the report
// says what was checked, where it stopped, and which checks were not run.
int write_interrupted(Report& report, const std::string& during, int sig, RunKind run)
{
    kit::hold_if_ending();  // a second signal ends the run without its report
    report.cut_short(during, sig, run);
    report.checked_at = now_stamp("%Y-%m-%dT%H:%M:%SZ", true);
    report.write_html();
    report.write_json();
    report.write_junit();
    std::cout << report.summary();
    return 128 + sig;
}

int check(const Options& o)
{
    require_programs(o.kit);
    const ReportFolder folder = report_folder(o);
    Report report(folder.path());
    std::string current;
    // The checks the run makes: guided with a person at the terminal (as person_for finds).
    const RunKind run{o.guided && at_a_terminal(), o.listen};
    try {
        return run_checks(o, report, current);
    } catch (const kit::Interrupted& e) {
        return write_interrupted(report, current, e.signal, run);
    }
}

}  // namespace

}  // namespace kit_check

int main(int argc, char** argv)
{
    // Before any thread: SIGINT, SIGTERM and SIGHUP cut the run short, with a report.
    kit::Interruption interruption;
    kit_check::Options options;
    try {
        options = kit_check::parse(argc, argv);
    } catch (const std::exception& e) {  // BadArgument
        std::cerr << "kit-check: " << e.what() << "\n" << kit_check::kUsage;
        return 2;
    }
    try {
        return kit_check::check(options);
    } catch (const std::exception& e) {
        std::cerr << "kit-check: " << e.what() << "\n";
        return 2;
    }
}
