// kit-check on the desktops workstations run, each started by the harness for the test:
// GNOME's window manager on X11 and Weston with XWayland (each with its own session bus),
// Xfce's xfwm4 with its compositor, openbox, and PipeWire with WirePlumber and
// pipewire-pulse as the sound server. On each, a working kit passes every check, and a
// kit with one program broken fails exactly that program's checks, for its own reason.
// PipeWire without its session manager answers but carries no stream: kit-check says so
// at once, instead of failing the audio checks on a timeout. And kit-check's own Weston
// display (--private-display weston), on which a working kit passes every check.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "browser.h"
#include "checks.h"
#include "desktop.h"
#include "kit_test.h"
#include "placement.h"
#include "targets.h"
#include "test_launch.h"
#include "wait.h"
#include "xclient.h"

namespace test_support {
using namespace kit;
namespace {

namespace fs = std::filesystem;
using Display = DesktopStack::Display;
using Sound = DesktopStack::Sound;

const size_t kChecks = report_format::checks_made({}).size();  // an unattended run's, on a working kit

// How each program is broken in a copy of the kit, and what its failure says.
struct Breakage {
    const char* program;
    const char* env;     // set by a wrapper that then execs the real program
    const char* reason;  // in the first failed check's reason; %s: the exit status on this implementation
    size_t checks() const { return report_format::checks_made({}, program).size(); }  // the program's, on a working kit
};
const Breakage kCubeBroken{"cube_demo", "SDL_VIDEODRIVER=nosuchdriver", "standard error: Video initialization failed"};
const Breakage kDexterityBroken{"dexterity_test", "SDL_VIDEODRIVER=nosuchdriver",
                                "no window; dexterity_test ended with exit status 1"};
// sdl12-compat refuses an unknown driver at once (status 4), the classic library when it opens the device (status 1).
const Breakage kAudioBroken{"wav_playback_test", "SDL_AUDIO_DRIVER=nosuchdriver", "wav_playback_test ended with exit status %s"};

struct Stack {
    const char* name;
    DesktopStack stack;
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

bool of_program(const std::string& id, const std::string& program)
{
    const auto* def = report_format::find_check(id);
    return def && def->program == program;
}

class DesktopCheck : public ::testing::Test {
protected:
    // Starts the stack, or skips the test naming the packages it lacks.
    void start(const DesktopStack& stack)
    {
        const auto missing = Desktop::missing_packages(stack);
        if (!missing.empty()) {
            std::string names;
            for (const auto& p : missing) names += " " + p;
            GTEST_SKIP() << "not installed:" << names << " (scripts/install-deps test installs them)";
        }
        desktop_ = std::make_unique<Desktop>(stack);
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
    start(GetParam().stack);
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
    start(GetParam().stack);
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

// The guided check from the menu, as a person starts it: the menu entry's command (its
// Exec line, the launcher in a copy of the kit folder) with the desktop's own terminal as
// x-terminal-emulator (what it shows logged by script(1) for the test to read). The
// stand-in for the person reads the questions from that log, answers by typing into
// whichever window has the keyboard focus, presses the space bar there for the cube, and
// clicks the dexterity test's targets through the pointer, so that a covered target is
// missed. At every question and every target, read from the X server: each window lies
// on one monitor, the program's on the terminal's; where the screen has room, terminal
// and program do not overlap; where it has none, they overlap by at most 5 % of the
// program's window and not over the terminal's last three lines. Giving the terminal the
// focus leaves the pointer where it was, and the terminal goes back where it opened.
enum class Terminal { xterm, gnome, xfce };

struct MenuCase {
    const char* name;
    std::optional<WindowManagerKind> window_manager;
    int width, height;  // the screen
    bool room;          // for a program's window beside the terminal where it opened
    const char* openbox_rc = "";
    Terminal terminal = Terminal::xterm;
    std::vector<std::pair<int, int>> monitors = {};  // side by side, when more than one
    const char* terminal_at = "";                    // a geometry the person gave their terminal
};

// openbox set to centre the programs' windows whatever they ask for, as the desktop of
// the report did: kit-check has to move them.
const char* const kCentring = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <applications>
    <application class="cube_demo"><position force="yes"><x>center</x><y>center</y></position></application>
    <application class="dexterity_test"><position force="yes"><x>center</x><y>center</y></position></application>
  </applications>
</openbox_config>
)";

const std::vector<std::pair<int, int>> kTwoMonitors{{1280, 1024}, {1280, 1024}};

// name                        window manager              screen       room   openbox's rc.xml  terminal
const MenuCase kMenuCases[] = {
    {"openbox",                 WindowManagerKind::openbox, 1280, 900,   true},
    {"mutter",                  WindowManagerKind::mutter,  1280, 900,   true},
    {"noWindowManager",         std::nullopt,               1280, 900,   true},
    {"openboxCentringPrograms", WindowManagerKind::openbox, 1280, 900,   true,  kCentring},
    {"openboxSmallScreen",      WindowManagerKind::openbox, 1024, 768,   false},
    {"mutterGnomeTerminal1920", WindowManagerKind::mutter,  1920, 1080,  true,  "",  Terminal::gnome},
    {"mutterGnomeTerminal1366", WindowManagerKind::mutter,  1366, 768,   false, "",  Terminal::gnome},
    {"mutterGnomeTerminal1280", WindowManagerKind::mutter,  1280, 1024,  true,  "",  Terminal::gnome},
    {"xfwm4XfceTerminal1366",   WindowManagerKind::xfwm4,   1366, 768,   false, "",  Terminal::xfce},
    // The terminal on the second monitor, where a window to its left would cross the gap.
    {"openboxTwoMonitors",      WindowManagerKind::openbox, 2560, 1024,  true,  "",  Terminal::xterm, kTwoMonitors, "+1680+0"},
};

// The terminal program, its name as Debian's x-terminal-emulator links to it, and the
// name its process has (/proc's 15 characters).
struct TerminalProgram {
    const char* real;
    const char* process;
};
TerminalProgram terminal_program(Terminal t)
{
    switch (t) {
    case Terminal::xterm: return {"/usr/bin/xterm", "xterm"};
    case Terminal::gnome: return {"/usr/bin/gnome-terminal.wrapper", "gnome-terminal-"};
    case Terminal::xfce: return {"/usr/bin/xfce4-terminal.wrapper", "xfce4-terminal"};
    }
    return {"", ""};
}

// The monitor that holds all of `b`, if one does.
std::optional<Box> monitor_holding(const std::vector<Box>& monitors, const Box& b)
{
    for (const Box& m : monitors)
        if (inside(b, m)) return m;
    return std::nullopt;
}

// The window's frame once the window manager has placed and decorated it: when it has
// stood still for a while (nothing if it never does within 10 s).
std::optional<Box> placed_frame(XClient& x, unsigned long window)
{
    std::optional<Box> seen;
    auto since = std::chrono::steady_clock::now();
    const bool still = wait_until(
        [&] {
            const auto now = x.placement.frame_of(window);
            if (!now || !seen || now->str() != seen->str()) {
                seen = now;
                since = std::chrono::steady_clock::now();
            }
            return now && std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(300);
        },
        std::chrono::seconds(10), std::chrono::milliseconds(10));
    return still ? seen : std::nullopt;
}

class GuidedFromTheMenu : public DesktopCheck, public ::testing::WithParamInterface<MenuCase> {
protected:
    // The menu entry's command with the launcher in a kit folder installed from this build.
    std::vector<std::string> menu_command()
    {
        const std::string kit = dir_ / "kit";
        const RunResult installed = install_kit(kit, KitSdl::under_test);
        EXPECT_EQ(installed.status.code, 0) << installed.out << installed.err;
        fs::copy_file(std::string(KIT_SOURCE_DIR) + "/package/guided-check", kit + "/check/guided-check");
        const std::string entry = read_file(std::string(KIT_SOURCE_DIR) + "/package/media-test-kit.desktop");
        const auto at = entry.find("\nExec=");
        std::istringstream exec(entry.substr(at + 6, entry.find('\n', at + 1) - at - 6));
        std::vector<std::string> argv;
        for (std::string word; exec >> word;)
            argv.push_back(word == "/usr/lib/media-test-kit/check/guided-check" ? kit + "/check/guided-check" : word);
        return argv;
    }

    // x-terminal-emulator on the PATH: the case's terminal under the name Debian links to,
    // passing on what the launcher gives it (the geometry), the command it runs under
    // script(1), which logs what it shows to log_.
    std::string terminal_path()
    {
        const std::string bin = dir_ / "bin";
        fs::create_directories(bin);
        const std::string real = terminal_program(GetParam().terminal).real;
        const std::string at = GetParam().terminal_at;
        const std::string name = bin + "/" + fs::path(real).filename().string();
        write_file(name, "#!/bin/bash\nargs=()\nwhile [ $# -gt 0 ]; do\n"
                         "  if [ \"$1\" = -e ]; then\n    shift\n"
                         "    exec " + real + " \"${args[@]}\"" + (at.empty() ? "" : " -geometry " + at) +
                         " -e script -q -f -c \"$(printf '%q ' \"$@\")\" '" + log_ + "'\n"
                         "  fi\n  args+=(\"$1\")\n  shift\ndone\nexec " + real + " \"${args[@]}\"\n");
        fs::permissions(name, fs::perms::owner_all);
        fs::create_symlink(name, bin + "/x-terminal-emulator");
        return bin + ":" + std::getenv("PATH");
    }

    // Waits for `text` in what the terminal showed after what was read so far.
    bool shown(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(90))
    {
        std::string log;
        const bool found = wait_until(
            [&] {
                log = fs::exists(log_) ? read_file(log_) : "";
                return log.find(text, read_) != std::string::npos || !terminal_->running() ||
                       log.find("Press Enter to close this window.", read_) != std::string::npos;
            },
            timeout, std::chrono::milliseconds(20));
        const auto at = log.find(text, read_);
        if (!found || at == std::string::npos) {
            ADD_FAILURE() << "the terminal did not show \"" << text << "\"; it showed:\n" << log.substr(read_);
            return false;
        }
        read_ = at + text.size();
        return true;
    }

    // Types into the window that has the keyboard focus, as the person's keyboard does.
    void type(const std::vector<unsigned long>& keys)
    {
        for (unsigned long k : keys) x_->input.key_tap(k);
    }

    // The monitors, as the case made them.
    std::vector<Box> monitors() const
    {
        std::vector<Box> out;
        int x = 0;
        for (const auto& [w, h] : GetParam().monitors) {
            out.push_back({x, 0, w, h});
            x += w;
        }
        if (out.empty()) out.push_back({0, 0, GetParam().width, GetParam().height});
        return out;
    }

    // The terminal's last three lines: from three of its lines (its resize increment)
    // above the bottom of its client area to the bottom of its frame.
    std::optional<Box> last_lines(const Box& frame)
    {
        const unsigned long top = x_->windows.top_level(terminal_window_);
        const auto client = x_->windows.refresh(WindowInfo{top});
        XSizeHints hints{};
        long supplied = 0;
        if (!client || !XGetWMNormalHints(x_->raw(), terminal_window_, &hints, &supplied) || !(hints.flags & PResizeInc))
            return std::nullopt;
        const int from = client->y + client->height - 3 * hints.height_inc;
        return Box{frame.x, from, frame.w, frame.y + frame.h - from};
    }

    // The terminal's frame and, when given, the program's, where they are now: each on
    // one monitor, the program's on the terminal's, apart where the screen has room, else
    // overlapping little and never over the terminal's last lines. Returns the program's frame.
    std::optional<Box> in_sight(const std::string& when, const std::optional<WindowInfo>& program = std::nullopt)
    {
        const auto terminal = x_->placement.frame_of(terminal_window_);
        const auto on = terminal ? monitor_holding(monitors(), *terminal) : std::nullopt;
        EXPECT_TRUE(on) << when << ": terminal " << (terminal ? terminal->str() : "gone") << " not on one monitor";
        std::cout << GetParam().name << " on " << sdl_implementation() << ", " << when << ": terminal "
                  << (terminal ? terminal->str() : "gone");
        if (!program) {
            std::cout << "\n";
            return std::nullopt;
        }
        const auto frame = x_->placement.frame_of(program->id);
        const auto shared = terminal && frame ? shared_pixels(*terminal, *frame) : 0;
        std::cout << ", program " << (frame ? frame->str() : "gone") << ", " << shared << " pixels shared\n";
        const auto program_on = frame ? monitor_holding(monitors(), *frame) : std::nullopt;
        EXPECT_TRUE(program_on) << when << ": program " << (frame ? frame->str() : "gone") << " not on one monitor";
        EXPECT_TRUE(on && program_on && on->str() == program_on->str())
            << when << ": program " << (frame ? frame->str() : "gone") << " not on the terminal's monitor";
        if (!terminal || !frame) return frame;
        if (GetParam().room) {
            EXPECT_EQ(shared, 0) << when << ": terminal " << terminal->str() << " and program " << frame->str() << " overlap";
        } else {
            EXPECT_LE(shared * 20, static_cast<long>(frame->w) * frame->h)
                << when << ": terminal " << terminal->str() << " and program " << frame->str() << " overlap by more than 5 %";
            const auto lines = last_lines(*terminal);
            EXPECT_TRUE(lines) << "the terminal gives no line height";
            if (lines) {
                EXPECT_FALSE(overlaps(*frame, *lines))
                    << when << ": program " << frame->str() << " over the terminal's last lines " << lines->str();
            }
        }
        return frame;
    }

    // The program's window, as soon as it shows; prints where it opened.
    std::optional<WindowInfo> window_of(const std::string& program)
    {
        const pid_t pid = started_by(kit_check_, program, std::chrono::seconds(60));
        const auto w = pid ? x_->windows.wait_for_window(pid, 640, 480, std::chrono::seconds(20)) : std::nullopt;
        if (!w) {
            ADD_FAILURE() << "no window of " << program;
            return w;
        }
        const auto frame = x_->placement.frame_of(w->id);
        std::cout << GetParam().name << " on " << sdl_implementation() << ": " << program << " opened at "
                  << (frame ? frame->str() : "?") << "\n";
        return w;
    }

    // Clicks the middle of each of the dexterity test's ten targets through the pointer,
    // 300 ms after it showed, once `look` has looked at it (given its number, from 1).
    // Returns how many were clicked.
    int click_targets(const WindowInfo& w, const std::function<void(int, const SeenTarget&)>& look)
    {
        std::optional<Box> previous;
        int clicked = 0;
        for (int i = 1; i <= 10; ++i) {
            const auto seen = wait_for_target(*x_, w, previous, std::chrono::seconds(5));
            if (!seen) {
                ADD_FAILURE() << "target " << i << " did not appear";
                break;
            }
            previous = seen->box;
            look(i, *seen);
            std::this_thread::sleep_until(seen->seen_at + std::chrono::milliseconds(300));
            x_->input.click(w, seen->box.x + seen->box.w / 2, seen->box.y + seen->box.h / 2);
            ++clicked;
        }
        return clicked;
    }

    // The checks of the one report in ~/kit-reports, by id: result and reason (none when
    // there is not exactly one report).
    std::map<std::string, std::pair<std::string, std::string>> checks_in_the_report()
    {
        std::vector<fs::path> reports;
        for (const auto& e : fs::directory_iterator(dir_ / "home/kit-reports")) reports.push_back(e.path());
        EXPECT_EQ(reports.size(), 1u);
        std::map<std::string, std::pair<std::string, std::string>> checks;
        if (reports.size() != 1) return checks;
        const auto report = nlohmann::json::parse(read_file(reports.front() / "report.json"));
        for (const auto& check : report.at("checks"))
            checks[check.at("id").get<std::string>()] = {check.at("result"), check.at("reason")};
        return checks;
    }

    // The processes that run with the test's home folder, by name: the terminal's, which
    // the session bus may start outside the test's tree, and what runs in it.
    std::map<pid_t, std::string> ours()
    {
        std::map<pid_t, std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = std::stoi(name);
            if (environment_of(pid, "HOME") == dir_ / "home") out[pid] = process_name(pid);
        }
        return out;
    }

    // kit-check, which the launcher started in the terminal.
    pid_t find_kit_check()
    {
        pid_t found = 0;
        wait_until(
            [&] {
                for (const auto& [pid, name] : ours())
                    if (name == "kit-check") found = pid;
                return found != 0;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(50));
        return found;
    }

    // The terminal's window: the top-level window whose client is the terminal's process.
    unsigned long find_terminal_window()
    {
        const std::string process = terminal_program(GetParam().terminal).process;
        unsigned long found = 0;
        wait_until(
            [&] {
                Window root = 0, parent = 0, *children = nullptr;
                unsigned int n = 0;
                if (!XQueryTree(x_->raw(), DefaultRootWindow(x_->raw()), &root, &parent, &children, &n)) return false;
                for (unsigned int i = 0; i < n && !found; ++i) {
                    const unsigned long top = x_->windows.top_level(children[i]);
                    const auto owner = top ? x_->windows.owner_pid(client_of(top)) : std::nullopt;
                    if (owner && x_->windows.viewable(top) && process_name(*owner) == process) found = client_of(top);
                }
                if (children) XFree(children);
                return found != 0;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(50));
        return found;
    }

    // The client window below a manager's frame (the one with WM_STATE), else `w`.
    unsigned long client_of(unsigned long w)
    {
        if (has_wm_state(w)) return w;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(x_->raw(), w, &root, &parent, &children, &n)) return w;
        unsigned long out = w;
        for (unsigned int i = 0; i < n && out == w; ++i)
            if (const unsigned long c = client_of(children[i]); has_wm_state(c)) out = c;
        if (children) XFree(children);
        return out;
    }

    bool has_wm_state(unsigned long w)
    {
        const Atom state = XInternAtom(x_->raw(), "WM_STATE", False);
        int props = 0;
        Atom* names = XListProperties(x_->raw(), w, &props);
        bool has = false;
        for (int i = 0; i < props; ++i) has = has || names[i] == state;
        if (names) XFree(names);
        return has;
    }

    static std::string process_name(pid_t pid)
    {
        try {
            std::string name = read_file("/proc/" + std::to_string(pid) + "/comm");
            if (!name.empty() && name.back() == '\n') name.pop_back();
            return name;
        } catch (const std::exception&) {
            return "";
        }
    }

    void TearDown() override
    {
        if (terminal_) terminal_->kill_now();
        // What the session bus started for the terminal, and what runs in it.
        for (const auto& [pid, name] : ours()) kill(pid, SIGKILL);
        DesktopCheck::TearDown();
    }

    std::string log_ = dir_ / "terminal.log";
    size_t read_ = 0;
    std::unique_ptr<XClient> x_;
    std::unique_ptr<Child> terminal_;
    pid_t kit_check_ = 0;
    unsigned long terminal_window_ = 0;
};

TEST_P(GuidedFromTheMenu, QuestionsAndTheWholeProgramWindowAreInSightTogether)
{
    const MenuCase& c = GetParam();
    DesktopStack stack{Display::xvfb, c.window_manager, Sound::none, true};
    stack.width = c.width;
    stack.height = c.height;
    stack.openbox_rc = c.openbox_rc;
    stack.monitors = c.monitors;
    const std::string real = terminal_program(c.terminal).real;
    if (!fs::exists(real)) GTEST_SKIP() << "not installed: " << real << " (scripts/install-deps test installs it)";
    start(stack);
    if (IsSkipped()) return;
    x_ = std::make_unique<XClient>(desktop_->display());
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "runtime");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    ChildOptions o;
    o.argv = menu_command();
    o.set_env = test_environment();
    for (const auto& [name, value] : desktop_->env()) o.set_env[name] = value;
    o.set_env["DISPLAY"] = desktop_->display();
    o.set_env["HOME"] = dir_ / "home";
    o.set_env["XDG_RUNTIME_DIR"] = dir_ / "runtime";  // no sound server: kit-check's own null sink
    o.set_env["XDG_CONFIG_HOME"] = dir_ / "home/.config";
    o.set_env["PATH"] = terminal_path();
    o.set_env["LANG"] = "C.UTF-8";  // GNOME's terminal starts only in a UTF-8 locale
    o.set_env["NO_AT_BRIDGE"] = "1";
    o.unset_env = {"WINDOWID", "PULSE_SERVER", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "LC_ALL"};
    o.hard_timeout = std::chrono::seconds(170);
    if (c.terminal == Terminal::gnome) {
        // Its server is started by the session bus, which passes it this environment.
        ChildOptions u = o;
        u.argv = {"dbus-update-activation-environment", "DISPLAY", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "HOME", "LANG",
                  "PATH", "NO_AT_BRIDGE"};
        u.hard_timeout = std::chrono::seconds(10);
        ASSERT_EQ(run(u).status.code, 0);
    }
    terminal_ = std::make_unique<Child>(o);  // the launcher, which becomes the terminal

    // Where the terminal opened: where it stood just before kit-check's first line, after
    // which kit-check may move it.
    terminal_window_ = find_terminal_window();
    ASSERT_NE(terminal_window_, 0u) << "no window of " << terminal_program(c.terminal).process;
    std::optional<Box> opened_at;
    wait_until(
        [&] {
            if (fs::exists(log_) && read_file(log_).find("kit-check: a guided check") != std::string::npos) return true;
            opened_at = x_->placement.frame_of(terminal_window_);
            return !terminal_->running();
        },
        std::chrono::seconds(60), std::chrono::milliseconds(5));
    ASSERT_TRUE(opened_at);
    std::cout << c.name << " on " << sdl_implementation() << ": the terminal opened at " << opened_at->str() << "\n";
    ASSERT_TRUE(shown("kit-check: a guided check"));
    kit_check_ = find_kit_check();
    ASSERT_NE(kit_check_, 0);
    in_sight("at start");
    if (c.room) {
        EXPECT_TRUE(shown("The programs' windows open beside this terminal, so that you can see each one and the "
                          "questions together: kit-check moves one that opens over it "));
    } else {
        EXPECT_TRUE(shown("has no room for the programs' 640x480 windows beside this terminal ("));
        EXPECT_TRUE(shown("kit-check moves this terminal to the "));
    }

    const auto cube = window_of("cube_demo");
    ASSERT_TRUE(cube);
    ASSERT_TRUE(shown("Is a colour cube turning in a window? [y/n/s] "));
    std::cout << "the terminal's first lines:\n" << read_file(log_).substr(0, read_) << "\n";
    in_sight("at the cube's question", cube);
    // The focus came to the terminal for the question; the pointer stayed over the cube,
    // where kit-check put it for the cube's focus.
    const auto [px, py] = x_->input.pointer();
    const auto terminal_now = x_->placement.frame_of(terminal_window_);
    EXPECT_TRUE(terminal_now && !inside(Box{px, py, 1, 1}, *terminal_now))
        << "the pointer was moved into the terminal, to " << px << "," << py;
    type({XK_y, XK_Return});
    ASSERT_TRUE(shown("press the space bar"));
    in_sight("when asked for the space bar", cube);
    type({XK_space});
    EXPECT_TRUE(shown("The picture stopped at"));

    // The tune player's small window, by the same rule, once it stands still (unless the
    // tune, a few seconds long, ended first on a busy machine).
    const pid_t tune = started_by(kit_check_, "wav_playback_te", std::chrono::seconds(60));
    const auto tune_window = tune ? x_->windows.wait_for_window(tune, 128, 128, std::chrono::seconds(20)) : std::nullopt;
    ASSERT_TRUE(tune_window) << "no window of wav_playback_test";
    if (placed_frame(*x_, tune_window->id) || x_->windows.viewable(tune_window->id))
        in_sight("while the tune plays", tune_window);
    else
        std::cout << c.name << " on " << sdl_implementation() << ": the tune ended before its window stood still\n";

    const auto dexterity = window_of("dexterity_test");
    ASSERT_TRUE(dexterity);
    ASSERT_TRUE(shown("Click each one"));
    const int clicked = click_targets(*dexterity, [&](int i, const SeenTarget& seen) {
        const auto frame = in_sight("at target " + std::to_string(i), dexterity);
        // The target on the screen: in the program's window, uncovered.
        const auto w = x_->windows.refresh(*dexterity);
        ASSERT_TRUE(w && frame);
        const Box target{w->x + seen.box.x, w->y + seen.box.y, seen.box.w, seen.box.h};
        EXPECT_TRUE(inside(target, *frame)) << "target " << target.str() << " outside " << frame->str();
        EXPECT_TRUE(x_->placement.covering(dexterity->id).empty()) << "target " << i << ": the window is covered";
    });
    ASSERT_TRUE(shown("Did the pointer follow your hand, and did the squares you clicked go away? [y/n/s] "));
    in_sight("at the dexterity question");
    type({XK_y, XK_Return});
    ASSERT_TRUE(shown("Press Enter to close this window."));
    // The terminal back where it opened.
    const auto back = x_->placement.frame_of(terminal_window_);
    EXPECT_TRUE(back && back->str() == opened_at->str())
        << "the terminal opened at " << opened_at->str() << ", is now at " << (back ? back->str() : "gone");
    type({XK_Return});
    const auto status = terminal_->wait_exit(std::chrono::seconds(20));
    ASSERT_TRUE(status) << "the terminal did not close";

    // The answers reached kit-check through the terminal, the space bar and every click
    // reached the programs.
    auto checks = checks_in_the_report();
    EXPECT_EQ(checks["cube.seen-by-person"].first, "passed") << checks["cube.seen-by-person"].second;
    EXPECT_EQ(checks["cube.pause"].first, "passed") << checks["cube.pause"].second;
    EXPECT_EQ(checks["dexterity.pointer-by-person"].first, "passed") << checks["dexterity.pointer-by-person"].second;
    const std::string& answered = checks["dexterity.clicks-answered"].second;
    EXPECT_NE(answered.find("10 hits, 0 misses, 0 expired of 10 targets"), std::string::npos) << answered;
    EXPECT_EQ(clicked, 10);
}

INSTANTIATE_TEST_SUITE_P(Desktops, GuidedFromTheMenu, ::testing::ValuesIn(kMenuCases),
                         [](const ::testing::TestParamInfo<MenuCase>& p) { return std::string(p.param.name); });

// A Wayland session, as Debian 12's GNOME starts one: Weston with its own terminal,
// weston-terminal, a Wayland window no X client can see or move, and XWayland for the
// programs. The menu's command runs in it (weston-terminal as x-terminal-emulator); the
// stand-in for the person answers through the terminal's input (script(1) reads it from
// a pipe of the test's), presses the space bar and clicks through XTEST on XWayland. The
// first lines say what kit-check cannot do; each program is asked to open in the screen's
// top right-hand corner, the same at every step; a window that lies partly off the screen
// is named to the person; and every target clicked is a hit.
class GuidedInAWaylandSession : public GuidedFromTheMenu {};

TEST_P(GuidedInAWaylandSession, EachWindowIsAskedForTheSameCornerAndAnswersAndClicksArrive)
{
    if (!on_path("weston-terminal")) GTEST_SKIP() << "not installed: weston-terminal (scripts/install-deps test installs weston)";
    start({Display::weston, std::nullopt, Sound::none, true});
    if (IsSkipped()) return;
    x_ = std::make_unique<XClient>(desktop_->display());
    const Box screen{0, 0, 1280, 1024};
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "runtime");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    // The terminal's input: a pipe the test writes the person's keys into.
    const std::string keys = dir_ / "keys";
    ASSERT_EQ(mkfifo(keys.c_str(), 0600), 0);
    const int keys_fd = open(keys.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(keys_fd, 0);
    const auto press = [&](const std::string& text) { ASSERT_EQ(write(keys_fd, text.data(), text.size()), static_cast<ssize_t>(text.size())); };
    // x-terminal-emulator: weston-terminal running the command as its shell.
    const std::string bin = dir_ / "bin", shell = dir_ / "shell";
    fs::create_directories(bin);
    write_file(bin + "/weston-terminal",
               "#!/bin/bash\n[ \"$1\" = -e ] || exit 2\nshift\n"
               "printf '#!/bin/bash\\nexec script -q -f -c %q %q < %q\\n' \"$(printf '%q ' \"$@\")\" '" + log_ + "' '" +
                   keys + "' > '" + shell + "'\nchmod +x '" + shell + "'\nexec /usr/bin/weston-terminal --shell='" + shell + "'\n");
    fs::permissions(bin + "/weston-terminal", fs::perms::owner_all);
    fs::create_symlink(bin + "/weston-terminal", bin + "/x-terminal-emulator");
    ChildOptions o;
    o.argv = menu_command();
    o.set_env = test_environment();
    for (const auto& [name, value] : desktop_->env()) o.set_env[name] = value;
    o.set_env["DISPLAY"] = desktop_->display();
    o.set_env["WAYLAND_DISPLAY"] = desktop_->wayland_socket();
    o.set_env["HOME"] = dir_ / "home";
    o.set_env["XDG_RUNTIME_DIR"] = dir_ / "runtime";  // no sound server: kit-check's own null sink
    o.set_env["PATH"] = bin + ":" + std::getenv("PATH");
    o.set_env["LANG"] = "C.UTF-8";
    o.unset_env = {"WINDOWID", "PULSE_SERVER", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "LC_ALL"};
    o.hard_timeout = std::chrono::seconds(170);
    terminal_ = std::make_unique<Child>(o);

    ASSERT_TRUE(shown("kit-check: a guided check"));
    kit_check_ = find_kit_check();
    ASSERT_NE(kit_check_, 0);
    EXPECT_TRUE(shown("This terminal is a Wayland window, which kit-check cannot see or move; the programs run under "
                      "XWayland, and kit-check asks for each program's window in the top right-hand corner of the screen."));
    // Each program is asked to open in the top right-hand corner (Weston's shell places
    // X windows where it likes, and moves none on request). Where its window does not lie
    // wholly on the screen, the person is told.
    const auto in_the_corner = [&](const std::string& when, const WindowInfo& w, const char* program) {
        const auto now = x_->windows.refresh(w);
        ASSERT_TRUE(now);
        const Box client{now->x, now->y, now->width, now->height};
        std::cout << "Weston on " << sdl_implementation() << ", " << when << ": " << program << "'s window " << client.str()
                  << ", asked to open at " << environment_of(w.pid, "SDL_VIDEO_WINDOW_POS") << "\n";
        EXPECT_EQ(environment_of(w.pid, "SDL_VIDEO_WINDOW_POS"), "640,0") << when;
        if (!inside(client, screen)) {
            EXPECT_NE(read_file(log_).find(std::string("The window manager kept ") + program + "'s window at"), std::string::npos)
                << when << ": " << client.str() << " lies partly off the screen and the person was not told";
        }
    };
    const auto cube = window_of("cube_demo");
    ASSERT_TRUE(cube);
    ASSERT_TRUE(shown("Is a colour cube turning in a window? [y/n/s] "));
    in_the_corner("at the cube's question", *cube, "cube_demo");
    press("y\n");
    ASSERT_TRUE(shown("press the space bar"));
    x_->input.key_tap(XK_space);
    EXPECT_TRUE(shown("The picture stopped at"));

    const auto dexterity = window_of("dexterity_test");
    ASSERT_TRUE(dexterity);
    ASSERT_TRUE(shown("Click each one"));
    // The count began with the window in focus and wholly on the screen.
    in_the_corner("when the targets began", *dexterity, "dexterity_test");
    click_targets(*dexterity, [&](int i, const SeenTarget&) {
        in_the_corner("at target " + std::to_string(i), *dexterity, "dexterity_test");
    });
    ASSERT_TRUE(shown("Did the pointer follow your hand, and did the squares you clicked go away? [y/n/s] "));
    press("y\n");
    ASSERT_TRUE(shown("Press Enter to close this window."));
    press("\n");
    EXPECT_TRUE(terminal_->wait_exit(std::chrono::seconds(20))) << "the terminal did not close";
    close(keys_fd);

    auto checks = checks_in_the_report();
    EXPECT_EQ(checks["cube.seen-by-person"].first, "passed") << checks["cube.seen-by-person"].second;
    EXPECT_EQ(checks["cube.pause"].first, "passed") << checks["cube.pause"].second;
    const std::string& answered = checks["dexterity.clicks-answered"].second;
    EXPECT_NE(answered.find("10 hits, 0 misses, 0 expired of 10 targets"), std::string::npos) << answered;
}

const MenuCase kWestonCase[] = {{"weston", std::nullopt, 1280, 1024, false}};
INSTANTIATE_TEST_SUITE_P(Desktops, GuidedInAWaylandSession, ::testing::ValuesIn(kWestonCase),
                         [](const ::testing::TestParamInfo<MenuCase>& p) { return std::string(p.param.name); });

// The product's placing of a window where the window manager put it elsewhere: moved by
// asking the manager as a pager does (_NET_MOVERESIZE_WINDOW), or by the X client
// without one, its frame (decorations included) then standing where it was asked, and
// on top of the window it was moved away from.
// The top-left corner of a light title bar near (x, y) on the screen: the first row with a
// long run of light pixels, and the first column light along the bar's rows below it.
std::optional<std::pair<int, int>> title_bar_corner(const Image& screen, int x, int y)
{
    constexpr int kNear = 30;  // pixels around (x, y) looked at
    const auto light = [&](int px, int py) {
        if (px < 0 || py < 0 || px >= screen.width() || py >= screen.height()) return false;
        const Rgb c = screen.at(px, py);
        return std::min({c.r, c.g, c.b}) > 150;
    };
    std::optional<int> top, left;
    for (int py = y - kNear; py <= y + kNear && !top; ++py) {
        int n = 0;
        for (int px = x + 20; px < x + 220; ++px) n += light(px, py);
        if (n >= 150) top = py;
    }
    if (!top) return std::nullopt;
    for (int px = x - kNear; px <= x + kNear && !left; ++px) {
        int n = 0;
        for (int py = *top + 2; py < *top + 21; ++py) n += light(px, py);
        if (n >= 12) left = px;
    }
    if (!left) return std::nullopt;
    return std::pair{*left, *top};
}

class MovingAFrame : public DesktopCheck, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(MovingAFrame, StandsWhereAskedWithItsDecorations)
{
    DesktopStack stack{Display::xvfb, GetParam().window_manager, Sound::none, true};
    stack.width = GetParam().width;
    stack.height = GetParam().height;
    stack.openbox_rc = GetParam().openbox_rc;
    start(stack);
    if (IsSkipped()) return;
    XClient x(desktop_->display());
    LaunchOptions o = test_launch_options();
    o.display = desktop_->display();
    KitProgram below("cube_demo", o), above("dexterity_test", o);
    // Both in their loops first: sdl12-compat may replace its first window while it sets
    // up, and a window mapped after the moves would stand above them.
    ASSERT_TRUE(below.probe().wait_for("SDL_GL_SwapBuffers", 2, std::chrono::seconds(20)));
    ASSERT_TRUE(above.probe().wait_for("SDL_UpdateRect", 2, std::chrono::seconds(20)));
    const auto lower = x.windows.wait_for_window(below.child().pid(), 640, 480, std::chrono::seconds(20));
    const auto upper = x.windows.wait_for_window(above.child().pid(), 640, 480, std::chrono::seconds(20));
    ASSERT_TRUE(lower && upper);
    // And placed: a manager places a new window in its own time (mutter on a busy machine
    // after the program drew), so its frame has stood still for a while first.
    ASSERT_TRUE(placed_frame(x, lower->id)) << "the frame never stood still";
    for (const auto& [to_x, to_y] : {std::pair{100, 60}, std::pair{520, 300}}) {
        const auto before = x.placement.frame_of(lower->id);
        const auto moved = x.placement.move_frame(lower->id, to_x, to_y, std::chrono::seconds(3));
        std::cout << GetParam().name << " on " << sdl_implementation() << ": frame " << (before ? before->str() : "?")
                  << " asked to +" << to_x << "+" << to_y << ", now " << (moved ? moved->str() : "gone") << "\n";
        ASSERT_TRUE(moved && before);
        EXPECT_EQ(moved->x, to_x);
        EXPECT_EQ(moved->y, to_y);
        EXPECT_EQ(moved->w, before->w);
        EXPECT_EQ(moved->h, before->h);
        EXPECT_EQ(x.placement.frame_of(lower->id)->str(), moved->str()) << "it did not stay";
    }
    // Moving raises it over the other window without a manager (which would otherwise
    // leave it below); a manager's move keeps the stacking, and the focus raises it.
    if (!GetParam().window_manager) {
        EXPECT_TRUE(x.placement.covering(lower->id).empty());
        EXPECT_FALSE(x.placement.covering(upper->id).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, MovingAFrame, ::testing::ValuesIn(kMenuCases, kMenuCases + 4),
                         [](const ::testing::TestParamInfo<MenuCase>& p) { return std::string(p.param.name); });

// mutter gives a window that can be resized invisible borders to resize it by: its frame
// window reaches beyond the frame that shows (_NET_FRAME_EXTENTS says how far that is). A
// terminal moved to a place stands there as the person sees it: its title bar's top-left
// corner, read from the screen's pixels once the compositor has drawn it, is where asked.
TEST_F(DesktopCheck, UnderMutterATerminalMovedShowsWhereAsked)
{
    DesktopStack stack{Display::xvfb, WindowManagerKind::mutter, Sound::none, true};
    stack.width = 1280;
    stack.height = 900;
    if (!on_path("xterm")) GTEST_SKIP() << "not installed: xterm (scripts/install-deps test installs it)";
    start(stack);
    if (IsSkipped()) return;
    XClient x(desktop_->display());
    ChildOptions o;
    o.argv = {"xterm", "-e", "sleep", "60"};
    o.set_env = desktop_->env();
    o.set_env["DISPLAY"] = desktop_->display();
    o.hard_timeout = std::chrono::seconds(60);
    Child terminal(o);
    // Its window, once mutter has framed and placed it.
    std::optional<unsigned long> window;
    ASSERT_TRUE(wait_until(
        [&] {
            window = x.windows.active_window();
            return window && *window && x.windows.owner_pid(*window) == terminal.pid();
        },
        std::chrono::seconds(20), std::chrono::milliseconds(20)))
        << "no window of xterm";
    ASSERT_TRUE(placed_frame(x, *window));
    const int to_x = 100, to_y = 60;
    const auto moved = x.placement.move_frame(*window, to_x, to_y, std::chrono::seconds(3));
    Image screen;
    std::pair<int, int> shown{-1, -1};  // none found
    wait_until(
        [&] {
            screen = x.pixels.grab_screen();
            shown = title_bar_corner(screen, to_x, to_y).value_or(std::pair{-1, -1});
            return shown == std::pair{to_x, to_y};
        },
        std::chrono::seconds(3), std::chrono::milliseconds(50));
    std::cout << "xterm under mutter: frame asked to +" << to_x << "+" << to_y << ", frame_of " << (moved ? moved->str() : "gone")
              << ", title bar on the screen at +" << shown.first << "+" << shown.second << "\n";
    EXPECT_EQ(shown, (std::pair{to_x, to_y}));
    if (HasFailure()) screen.write_png(std::string(KIT_ARTIFACTS_DIR) + "/terminal-moved-under-mutter.png");
    terminal.kill_now();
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
            const std::string dump = pipewire_dump(*desktop_->pipewire());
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
}  // namespace test_support
