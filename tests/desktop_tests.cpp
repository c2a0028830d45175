// kit-check on the desktops workstations run, each started by the harness for the test:
// GNOME's window manager on X11 and Weston with XWayland (each with its own session bus),
// Xfce's xfwm4 with its compositor, openbox, and PipeWire with WirePlumber and
// pipewire-pulse as the sound server. On each, a working kit passes every check, and a
// kit with one program broken fails exactly that program's checks, for its own reason.
// PipeWire without its session manager answers but carries no stream: kit-check says so
// at once, instead of failing the audio checks on a timeout. And kit-check's own Weston
// display (--private-display weston), on which a working kit passes every check.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "browser.h"
#include "checks.h"
#include "desktop.h"
#include "test_launch.h"
#include "wait.h"

namespace kit {
namespace {

namespace fs = std::filesystem;
using Display = DesktopSpec::Display;
using Sound = DesktopSpec::Sound;

const size_t kChecks = kit_check::checks_made({}).size();  // an unattended run's, on a working kit

// How each program is broken in a copy of the kit, and what its failure says.
struct Breakage {
    const char* program;
    const char* env;     // set by a wrapper that then execs the real program
    const char* reason;  // in the first failed check's reason; %s: the exit status on this implementation
    size_t checks() const { return kit_check::checks_made({}, program).size(); }  // the program's, on a working kit
};
const Breakage kCubeBroken{"cube_demo", "SDL_VIDEODRIVER=nosuchdriver", "standard error: Video initialization failed"};
const Breakage kDexterityBroken{"dexterity_test", "SDL_VIDEODRIVER=nosuchdriver",
                                "no window; dexterity_test ended with exit status 1"};
// sdl12-compat refuses an unknown driver at once (status 4), the classic library when it opens the device (status 1).
const Breakage kAudioBroken{"wav_playback_test", "SDL_AUDIO_DRIVER=nosuchdriver", "wav_playback_test ended with exit status %s"};

struct Stack {
    const char* name;
    DesktopSpec spec;
    const Breakage* broken;  // the program broken in this stack's broken-kit run
};

// name          display          window manager              sound            session bus  broken program
const Stack kStacks[] = {
    {"mutter",   {Display::xvfb,   WindowManagerKind::mutter,  Sound::none,     true},       &kCubeBroken},
    {"weston",   {Display::weston, std::nullopt,               Sound::none,     true},       &kDexterityBroken},
    {"xfwm4",    {Display::xvfb,   WindowManagerKind::xfwm4,   Sound::none,     true},       &kCubeBroken},
    {"openbox",  {Display::xvfb,   WindowManagerKind::openbox, Sound::none,     true},       &kDexterityBroken},
    {"pipewire", {Display::none,   std::nullopt,               Sound::pipewire, true},       &kAudioBroken},
};

bool of_program(const std::string& check, const std::string& program)
{
    return check.rfind(program + ": ", 0) == 0;
}

class DesktopCheck : public ::testing::Test {
protected:
    // Starts the stack, or skips the test naming the packages it lacks.
    void start(const DesktopSpec& spec)
    {
        const auto missing = Desktop::missing_packages(spec);
        if (!missing.empty()) {
            std::string names;
            for (const auto& p : missing) names += " " + p;
            GTEST_SKIP() << "not installed:" << names << " (scripts/install-deps test installs them)";
        }
        desktop_ = std::make_unique<Desktop>(spec);
    }

    // Runs kit-check on the stack's display and sound server (its own Xvfb or PulseAudio
    // where the stack has none), reaching the stack's session bus.
    RunResult check(const std::string& kit)
    {
        const auto started = Clock::now();
        RunResult r = run(check_options(kit));
        seconds_ = std::chrono::duration<double>(Clock::now() - started).count();
        return r;
    }

    ChildOptions check_options(const std::string& kit)
    {
        std::vector<std::string> args = {"--kit", kit, "--report", dir_ / "report"};
        if (!desktop_->display().empty()) args.insert(args.end(), {"--display", desktop_->display()});
        if (!desktop_->pulse_server().empty()) args.insert(args.end(), {"--pulse-server", desktop_->pulse_server()});
        ChildOptions o;
        o.set_env = desktop_->env();
        o.hard_timeout = std::chrono::seconds(150);
        return kit_check_options(args, o);
    }

    // A copy of the kit whose `b.program` is started by a wrapper that breaks it.
    std::string broken_kit(const Breakage& b)
    {
        const std::string kit = dir_ / "kit";
        fs::copy(kit_dir(), kit, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const std::string program = kit + "/" + b.program;
        fs::rename(program, program + ".real");
        write_file(program, std::string("#!/bin/sh\n") + b.env + " exec \"$0.real\" \"$@\"\n");
        fs::permissions(program, fs::perms::owner_all);
        return kit;
    }

    // What a failing test prints: what kit-check said and what the stack's servers logged.
    std::string transcript(const RunResult& r) const
    {
        return "kit-check " + r.status.describe() + " after " + std::to_string(seconds_) + " s:\n" + r.out + r.err +
               "\nthe stack's servers:\n" + desktop_->logs();
    }

    // A failing test keeps kit-check's report (the pictures, each program's standard
    // error) and the stack's logs.
    void TearDown() override
    {
        if (!HasFailure() || !fs::exists(dir_ / "report")) return;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = sdl_implementation() + "." + info->test_suite_name() + "." + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        const std::string keep = std::string(KIT_ARTIFACTS_DIR) + "/" + name;
        fs::remove_all(keep);
        fs::create_directories(keep);
        fs::copy(dir_ / "report", keep + "/report", fs::copy_options::recursive);
        if (desktop_) write_file(keep + "/stack.log", desktop_->logs());
        std::cout << "kept in " << keep << "\n";
    }

    TempDir dir_{"kit-desktop-test"};
    std::unique_ptr<Desktop> desktop_;
    double seconds_ = 0;
};

class OnEachStack : public DesktopCheck, public ::testing::WithParamInterface<Stack> {
protected:
    // The failed checks the stack answers for: a dropout of the tune on a busy machine is
    // the sound tests' business, not the stack's (on PipeWire too: what the stack's sound
    // server does to the program's stream, its cycle, is held by PipeWireIn below).
    std::set<std::string> failed_on_the_stack(const KitCheckOutput& s) const { return failed_but_for_load(s); }
};

TEST_P(OnEachStack, WorkingKitPassesEveryCheck)
{
    start(GetParam().spec);
    if (IsSkipped()) return;
    const RunResult r = check(kit_dir());
    const KitCheckOutput s = kit_check_output(r.out);
    const std::set<std::string> failed = failed_on_the_stack(s);
    EXPECT_EQ(r.status.code, s.failed.empty() ? 0 : 1);
    EXPECT_EQ(s.passed.size() + s.failed.size() - failed.size(), kChecks);
    EXPECT_TRUE(failed.empty());
    if (HasFailure()) std::cout << transcript(r);
    std::cout << GetParam().name << " on " << sdl_implementation() << ": " << s.passed.size() << " PASS, "
              << s.failed.size() << " FAIL in " << seconds_ << " s\n";
}

TEST_P(OnEachStack, KitWithOneProgramBrokenFailsExactlyItsChecks)
{
    start(GetParam().spec);
    if (IsSkipped()) return;
    const Breakage& b = *GetParam().broken;
    const RunResult r = check(broken_kit(b));
    const KitCheckOutput s = kit_check_output(r.out);
    const std::set<std::string> failed = failed_on_the_stack(s);
    EXPECT_EQ(r.status.code, 1);
    ASSERT_FALSE(failed.empty()) << transcript(r);
    for (const auto& name : failed)
        EXPECT_TRUE(of_program(name, b.program)) << "failed besides " << b.program << ": " << name;
    for (const auto& name : s.passed) EXPECT_FALSE(of_program(name, b.program)) << "passed although broken: " << name;

    // The other two programs pass every one of their checks.
    EXPECT_EQ(s.passed.size() + s.failed.size() - failed.size(), kChecks - b.checks());

    // The program's first failure is its start-up error, not a timeout or a wrong picture.
    char reason[256];
    std::snprintf(reason, sizeof reason, b.reason, on_classic_sdl() ? "1" : "4");
    const auto first = r.out.find("FAIL " + std::string(b.program) + ": ");
    ASSERT_NE(first, std::string::npos) << transcript(r);
    const std::string first_line = r.out.substr(first, r.out.find('\n', first) - first);
    EXPECT_NE(first_line.find(reason), std::string::npos) << "expected \"" << reason << "\" in: " << first_line;
    if (HasFailure()) std::cout << transcript(r);
    std::cout << GetParam().name << " on " << sdl_implementation() << ", " << b.program << " broken: "
              << s.passed.size() << " PASS, " << s.failed.size() << " FAIL in " << seconds_ << " s\n";
}

INSTANTIATE_TEST_SUITE_P(Desktops, OnEachStack, ::testing::ValuesIn(kStacks),
                         [](const ::testing::TestParamInfo<Stack>& p) { return std::string(p.param.name); });

// kit-check's own Weston (--private-display weston): Weston's headless backend with its
// GL renderer (here on Mesa's software EGL device) and XWayland, which the programs run
// on as X clients, drawing through the same GL stack. Every check passes, and the
// machine table names Weston, its renderer and the OpenGL renderer the programs got.
TEST_F(DesktopCheck, KitChecksOwnWestonDisplayPassesEveryCheck)
{
    const auto missing = Desktop::missing_packages({Display::weston, std::nullopt, Sound::none, false});
    if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing.front() << " (scripts/install-deps test installs it)";
    ChildOptions o;
    o.hard_timeout = std::chrono::seconds(150);
    const auto started = Clock::now();
    const RunResult r = run_kit_check({"--report", dir_ / "report", "--private-display", "weston"}, o);
    seconds_ = std::chrono::duration<double>(Clock::now() - started).count();
    const KitCheckOutput s = kit_check_output(r.out);
    const std::set<std::string> failed = failed_but_for_load(s);
    EXPECT_EQ(r.status.code, s.failed.empty() ? 0 : 1) << r.out << r.err;
    EXPECT_EQ(s.passed.size() + s.failed.size() - failed.size(), kChecks) << r.out << r.err;
    EXPECT_TRUE(failed.empty());

    const auto report = nlohmann::json::parse(read_file(dir_ / "report/report.json"));
    std::map<std::string, std::string> machine;
    for (const auto& m : report.at("machine")) machine[m.at("key").get<std::string>()] = m.at("value").get<std::string>();
    EXPECT_NE(machine["display"].find("(a private Weston "), std::string::npos) << machine["display"];
    EXPECT_NE(machine["display"].find(", with XWayland, started by kit-check since --private-display weston asks for it; "
                                      "Weston's GL renderer: "),
              std::string::npos) << machine["display"];
    EXPECT_FALSE(machine["opengl_renderer"].empty());
    const auto& display = report.at("display");
    EXPECT_EQ(display.at("kind"), "private-weston");
    EXPECT_EQ(display.at("chosen_because"), "--private-display weston asks for it");
    EXPECT_TRUE(display.at("compositor_renderer").is_string()) << display.dump();
    EXPECT_EQ(display.at("opengl").at("renderer"), machine["opengl_renderer"]);
    std::cout << "kit-check --private-display weston on " << sdl_implementation() << ": " << s.passed.size() << " PASS, "
              << s.failed.size() << " FAIL in " << seconds_ << " s; display " << machine["display"] << "; OpenGL renderer "
              << machine["opengl_renderer"] << "\n";
}

// PipeWire whose session manager never started: the PulseAudio interface answers, but no
// stream is linked to anything. The audio check says so, without starting the program to
// wait on its timeout, and the other programs pass.
TEST_F(DesktopCheck, SoundServerThatCarriesNoStreamIsNamedInTheAudioCheck)
{
    start({Display::none, std::nullopt, Sound::pipewire_without_session_manager, true});
    if (IsSkipped()) return;
    const RunResult r = check(kit_dir());
    const KitCheckOutput s = kit_check_output(r.out);
    EXPECT_EQ(r.status.code, 1);
    ASSERT_EQ(s.failed.size(), 1u) << transcript(r);
    const std::string& name = *s.failed.begin();
    const std::string& reason = s.why.at(name);
    EXPECT_TRUE(of_program(name, "wav_playback_test")) << name;
    EXPECT_NE(reason.find("the sound server answers but no stream reaches it"), std::string::npos) << reason;
    EXPECT_NE(reason.find("on PipeWire, is WirePlumber running?"), std::string::npos) << reason;
    EXPECT_EQ(s.passed.size(), kChecks - kAudioBroken.checks());
    // The program itself would wait 30 s for its stream before failing; the cube and the
    // dexterity test take about 10 s.
    EXPECT_LT(seconds_, 40.0) << "kit-check waited on the dead sound server";
    if (HasFailure()) std::cout << transcript(r);
    std::cout << "pipewire without wireplumber on " << sdl_implementation() << ": " << s.passed.size() << " PASS, "
              << s.failed.size() << " FAIL in " << seconds_ << " s: FAIL " << name << " (" << reason << "\n";
}

// What each stream of the PipeWire graph asked for as its cycle ("node.latency", for
// example "2048/22050"), in seconds, by the program that opened it (parec is pacat);
// "longest" is the longest cycle the server runs (its largest quantum at its rate).
std::map<std::string, double> cycles_in(const std::string& dump)
{
    std::map<std::string, double> out;
    const auto graph = nlohmann::json::parse(dump, nullptr, false);
    if (!graph.is_array()) return out;
    for (const auto& object : graph) {
        const auto props = object.value("/info/props"_json_pointer, nlohmann::json::object());
        if (!props.is_object()) continue;
        if (props.contains("default.clock.max-quantum") && props.contains("default.clock.rate"))
            out["longest"] = props["default.clock.max-quantum"].get<double>() / props["default.clock.rate"].get<double>();
        if (!props.contains("node.latency") || !props.contains("application.process.binary")) continue;
        const std::string latency = props["node.latency"].get<std::string>();
        long frames = 0, rate = 0;
        if (std::sscanf(latency.c_str(), "%ld/%ld", &frames, &rate) == 2 && rate > 0)
            out[props["application.process.binary"].get<std::string>()] = static_cast<double>(frames) / static_cast<double>(rate);
    }
    return out;
}

// The environment a process of the graph started with (by its pid in pw-dump's
// "application.process.id"), one "NAME=value" a line.
std::string environment_of(const std::string& dump, const std::string& binary)
{
    const auto graph = nlohmann::json::parse(dump, nullptr, false);
    if (!graph.is_array()) return "";
    for (const auto& object : graph) {
        const auto props = object.value("/info/props"_json_pointer, nlohmann::json::object());
        if (!props.is_object() || props.value("application.process.binary", "") != binary) continue;
        const auto pid = props.value("application.process.id", nlohmann::json());
        if (!pid.is_string() && !pid.is_number()) continue;
        try {
            std::string env = read_file("/proc/" + (pid.is_string() ? pid.get<std::string>() : std::to_string(pid.get<long>())) + "/environ");
            std::replace(env.begin(), env.end(), '\0', '\n');
            return "\n" + env;
        } catch (const std::exception&) {
            return "";  // it has ended
        }
    }
    return "";
}

// PipeWire runs the whole graph at the shortest cycle any stream asks for, at most its
// longest. kit-check's recorder must not make it shorter than the program alone gets:
// that would leave the program less time to answer each request than on the same
// desktop without the check, and its sound would drop out on a busy machine (a 20 ms
// recorder ran the sink at 512 frames, against 2048 for the program alone). In any
// language: kit-check tells PipeWire by what pactl says, which pactl says in the
// desktop's language unless asked otherwise, while the programs keep that language.
class PipeWireIn : public DesktopCheck, public ::testing::WithParamInterface<const char*> {};

TEST_P(PipeWireIn, KitCheckNamesPipeWireAndRecordsItWithoutShorteningTheProgramsCycle)
{
    const std::string language = GetParam();
    start({Display::none, std::nullopt, Sound::pipewire, true});
    if (IsSkipped()) return;
    const auto speaking = language_env(language, dir_);
    if (!speaking) GTEST_SKIP() << "localedef cannot make " << language << ".UTF-8 (scripts/install-deps test installs locales)";
    ChildOptions o = check_options(kit_dir());
    for (const auto& [name, value] : *speaking) o.set_env[name] = value;
    o.unset_env.push_back("LC_ALL");
    o.unset_env.push_back("LC_MESSAGES");
    o.capture_stdout = true;
    Child kit_check(o);
    std::map<std::string, double> cycles;
    std::string program_env;
    const auto together = [&] { return cycles.count("pacat") && cycles.count("wav_playback_test") && cycles.count("longest"); };
    wait_until(
        [&] {
            if (!kit_check.running()) return true;
            const std::string dump = desktop_->pipewire()->dump();
            cycles = cycles_in(dump);
            if (program_env.empty()) program_env = environment_of(dump, "wav_playback_test");
            return together();
        },
        std::chrono::seconds(120), std::chrono::milliseconds(50));
    const auto status = kit_check.wait_exit(std::chrono::seconds(120));
    ASSERT_TRUE(together()) << "the recorder and the program were never in the graph together; kit-check said:\n"
                            << kit_check.stdout_text() << kit_check.stderr_text();
    const double alone = std::min(cycles["wav_playback_test"], cycles["longest"]);
    std::cout << (language.empty() ? "the test's language" : language) << ": cycles asked for: recorder "
              << cycles["pacat"] * 1000 << " ms, wav_playback_test " << cycles["wav_playback_test"] * 1000
              << " ms; the server's longest " << cycles["longest"] * 1000 << " ms\n";
    EXPECT_GE(std::min(cycles["pacat"], cycles["longest"]), alone);
    ASSERT_TRUE(status);
    const KitCheckOutput checked = kit_check_output(kit_check.stdout_text());
    EXPECT_EQ(status->code, checked.failed.empty() ? 0 : 1) << kit_check.stdout_text();
    EXPECT_TRUE(failed_but_for_load(checked).empty()) << kit_check.stdout_text();

    // The report names the server and its version, as pactl has them in any language.
    const auto report = nlohmann::json::parse(read_file(dir_ / "report/report.json"), nullptr, false);
    ASSERT_TRUE(report.is_object());
    std::string sound;
    for (const auto& entry : report["machine"])
        if (entry.value("key", "") == "sound_server") sound = entry.value("value", "");
    EXPECT_NE(sound.find("Server Name: PulseAudio (on PipeWire "), std::string::npos) << sound;
    EXPECT_NE(sound.find("Server Version: "), std::string::npos) << sound;
    EXPECT_NE(sound.find("Default Sink: " + desktop_->pipewire()->sink()), std::string::npos) << sound;
    // The program ran in the person's language.
    if (!language.empty() && !program_env.empty()) {
        EXPECT_NE(program_env.find("\nLANG=" + language + ".UTF-8\n"), std::string::npos) << program_env;
        EXPECT_EQ(program_env.find("\nLC_ALL="), std::string::npos) << program_env;
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, PipeWireIn, ::testing::Values("", "de_DE"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             return std::string(*p.param ? p.param : "TheTestsOwnLanguage");
                         });

}  // namespace
}  // namespace kit
