// kit-check's run (run.h). The report gets each field once it is known: what the run
// was given and the kit at once, so that a run cut short still has them; what the
// sessions saw of the machine at the end.
#include "run.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string_view>

#include "cube_model.h"
#include "guided.h"
#include "interruption.h"
#include "kit_program.h"
#include "machine.h"
#include "stack.h"
#include "notes.h"
#include "private_setup.h"
#include "pulse.h"
#include "report_names.h"
#include "session.h"
#include "terminal_window.h"
#include "wav_run.h"
#include "xserver.h"

namespace kit_check {

namespace {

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

// Stream properties of the run's streams (the recorder's, the programs') on the person's
// own server, beside a PULSE_PROP of theirs: WirePlumber neither restores nor saves a
// stream's volume or target that says so (state.restore-props, state.restore-target), and
// PulseAudio's stream-restore keeps all of them under one entry, "kit-check", instead of
// one for each program.
std::string kept_out_of_restore()
{
    const char* theirs = std::getenv("PULSE_PROP");
    return (theirs && *theirs ? std::string(theirs) + " " : std::string()) +
           "state.restore-props=false state.restore-target=false module-stream-restore.id=kit-check";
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
    if (!u.server && !server.default_sink.empty()) {
        setup.audio_env["PULSE_SINK"] = server.default_sink;
        // Recorded from that sink's own monitor, by name: an alias such as
        // @DEFAULT_MONITOR@ is the default source on PipeWire (a microphone, as a rule).
        setup.session_sink = sink_state(setup.audio_env, server.default_sink);
        if (setup.session_sink) setup.monitor = setup.session_sink->monitor;
    }
    if (!u.server) setup.audio_env["PULSE_PROP"] = kept_out_of_restore();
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
    for (const Section& s : report.sections)
        if (s.program == kWav) return kit::reported_audio_driver(s.stderr_text).value_or("");
    return "";
}

// What the run saw of the machine and how it was served, for the report's files.
void record_machine(Report& report, const Setup& setup, DisplayKind display, const std::string& not_aloud)
{
    report.sound.audio_driver = audio_driver(report);
    report.machine.push_back({"Audio driver", report.sound.audio_driver.empty()
                                                  ? "not reported (see wav_playback_test's standard error)"
                                                  : report.sound.audio_driver});
    Observed served = observe(setup, report, display, setup.private_sink);
    served.not_aloud = not_aloud;
    for (const auto& row : hardware_rows(served)) report.machine.push_back(row);
    report.notes = notes_for(served);
    report.hardware = served.hardware;
    report.gpu_used = drew_on_gpu(served);
    report.sound_card_played = played_on_card(served);
    std::vector<StackPart> parts = mapped_parts(report.mapped_files);
    parts.push_back(x_server_part(setup.display));
    parts.push_back(sound_server_part(report.sound.server));
    report.stack = stack_of(std::move(parts));
    report.checked_at = now_stamp("%Y-%m-%dT%H:%M:%SZ", true);
}

// A step of the run: its id, for the progress file (read by the fleet's scripts), and
// the words a report cut short there says it in. A program's session is its name in both.
struct Step {
    std::string_view id, words;
};
constexpr Step kSettingUp{"setting_up", "setting up"};
constexpr Step kNotingTheMachine{"noting_the_machine", "noting how the machine served the kit"};

// What the run is at, in `current` (its words) and, with --progress, in its file (its
// id): written beside it and renamed over it, so a reader sees the old line or the new
// one. A file that cannot be written does not stop the check.
void at(const Options& o, std::string& current, Step step)
{
    current = std::string(step.words);
    if (o.progress.empty()) return;
    const std::string part = o.progress + ".part";
    if (FILE* f = std::fopen(part.c_str(), "w")) {
        const bool written = std::fprintf(f, "%.*s\n", static_cast<int>(step.id.size()), step.id.data()) > 0;
        if (std::fclose(f) != 0 || !written || std::rename(part.c_str(), o.progress.c_str()) != 0)
            std::remove(part.c_str());  // a full disk: the old line stays, and nothing beside it
    }
}

// Runs the checks into `report`; `current` names what it is doing (the program whose
// session runs), for a run cut short.
int run_checks(const Options& o, Report& report, std::string& current)
{
    at(o, current, kSettingUp);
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
    // Each program's session, guided with a person at the terminal (guided.h).
    const struct {
        std::string_view program;
        Section (*unattended)(const Setup&, Report&);
        Section (*guided)(const Setup&, Report&);
    } sessions[] = {{kCube, run_cube, run_guided_cube},
                    {kWav, run_wav, run_guided_wav},
                    {kDexterity, run_dexterity, run_guided_dexterity}};
    for (const auto& s : sessions) {
        at(o, current, {s.program, s.program});
        report.sections.push_back(person ? s.guided(setup, report) : s.unattended(setup, report));
    }
    if (terminal) terminal->restore();  // where the person had it, for the summary
    at(o, current, kNotingTheMachine);
    report.doubts = doubts(report.sections);

    record_machine(report, setup, display.kind, sound.not_aloud);
    report.write_files();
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
    report.write_files();
    std::cout << report.summary();
    return 128 + sig;
}

}  // namespace

int check_workstation(const Options& o)
{
    require_programs(o.kit);
    const ReportFolder folder = report_folder(o);
    Report report(folder.path());
    std::string current;
    // The checks the run makes: guided with a person at the terminal (as person_for finds).
    RunKind run;
    run.guided = o.guided && at_a_terminal();
    run.listen = o.listen;
    try {
        return run_checks(o, report, current);
    } catch (const kit::Interrupted& e) {
        // With a person at the terminal the summary begins a line of its own, as after a
        // whole run: the signal may have come while a question waited for its answer.
        if (run.guided) std::cout << "\n";
        return write_interrupted(report, current, e.signal, run);
    }
}

}  // namespace kit_check
