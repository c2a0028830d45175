// The skeleton the sessions are built on (session.h): the section, the program and its
// window, and ending it with Escape; and what the sessions share: how a program ended,
// waiting for its window and for the events it takes, its launch options on the
// setup's display, and what to say when input could not be delivered or the screen
// read.
#include <X11/keysym.h>
#include <algorithm>

#include "proc_maps.h"
#include "program_focus.h"
#include "replay.h"
#include "session.h"
#include "terminal_window.h"
#include "wait.h"

namespace kit_check {

// Runs a kit program under a session that gathers the checks, standard error and ending into one
// section. A window session starts its program while it is constructed, then finds the window,
// takes the focus, and later sends Escape; window_ and focus_ carry the results from step to step.
// The wording of a failed check depends on them, so wait_window comes before anything that reads
// window_, and take_focus before escape. Whichever step first learns how the program ended writes
// section_.ended, and finish or cut_short fills it only if it is still empty.
Session::Session(const Setup& setup, Report& report, std::string_view program) : setup_(setup), report_(report)
{
    section_.program = std::string(program);
}

// An ending already noted by wait_window or escape is kept, while standard error is read again
// here so that later output is included.
Section Session::finish()
{
    if (running_) {
        section_.stderr_text = running_->child().stderr_text();
        if (section_.ended.empty()) section_.ended = how_it_ended(running_->child());
    }
    return section_;
}

void Session::note_mapped()
{
    // The mappings belong to a live process, so this has to be called before the program is ended.
    // Files already listed by another session are not added twice.
    if (!running_ || !running_->child().running()) return;
    auto& all = report_.mapped_files;
    for (auto& file : kit::mapped_files(running_->child().pid()))
        if (std::find(all.begin(), all.end(), file) == all.end()) all.push_back(std::move(file));
}

Section Session::cut_short()
{
    section_.interrupted = true;
    if (running_) {
        section_.stderr_text = running_->child().stderr_text();
        // A program still alive gets these fixed words with no exit status or signal; one that had
        // already ended is described from its real status below.
        if (section_.ended.empty() && running_->child().running()) section_.ended = {"was still running; kit-check ended it"};
    }
    if (section_.ended.empty() && running_) section_.ended = how_it_ended(running_->child());
    return section_;
}

WindowSession::WindowSession(const Setup& setup, Report& report, std::string_view program, const kit::LaunchOptions& options)
    : Session(setup, report, program), program_(std::string(program), options), x_(setup.display)
{
    // Set in the body because program_ is not yet constructed when the Session base is.
    running_ = &program_;
}

bool WindowSession::wait_window(const CheckDef& opens, int width, int height)
{
    // On success `opens` is left unrecorded for the caller to decide; on false window_ holds no
    // window, so the session must not go on to use it.
    const auto w = wait_for_window(x_, program_.child(), width, height);
    if (!w) {
        section_.ended = how_it_ended(program_.child());
        section_.check(opens, false, "no window; " + section_.program + " " + section_.ended.words + "; standard error: " + first_line());
        return false;
    }
    window_ = *w;
    return true;
}

void WindowSession::settle_window(int width, int height)
{
    // When no such window is found within the second, the one from wait_window stays.
    if (auto now = x_.windows.wait_for_window(program_.child().pid(), width, height, std::chrono::seconds(1))) window_ = *now;
}

void WindowSession::take_focus()
{
    focus_ = focus_note(x_, window_, kit::give_focus(x_, window_, program_.probe()));
}

void WindowSession::escape(const CheckDef& ends, bool quiet)
{
    note_mapped();  // as it runs, with everything it loads loaded
    x_.input.key_tap(XK_Escape);
    const auto status = program_.child().wait_exit(std::chrono::seconds(10));
    section_.ended = how_it_ended(program_.child());
    // An exit status or a recorded key press shows that Escape arrived, so the reason is just how
    // the program ended. With neither, the reason opens with the undelivered input and where the
    // focus stayed.
    const bool taken = events_taken(program_.probe(), kit::kKeyDown, kit::kSymEscape) > 0;
    std::string why = status || taken ? section_.program + " " + section_.ended.words
                                      : undelivered(section_.program, "press of Escape", focus_) + "; " + section_.program + " " + section_.ended.words;
    const bool said = !program_.child().stderr_text().empty();
    if (quiet && said) why += "; standard error: " + first_line();
    // With `quiet`, a program that exits with 0 but wrote a line to standard error still fails
    // `ends`.
    section_.check(ends, status && status->code == 0 && !(quiet && said), why);
}

std::string WindowSession::first_line()
{
    const std::string err = program_.child().stderr_text();
    const std::string line = err.substr(0, err.find('\n'));
    return line.empty() ? "(nothing)" : line;
}

void WindowSession::say_if_no_room(int width, int height)
{
    if (!setup_.person || !setup_.terminal) return;
    const std::string note = setup_.terminal->before_step(width, height);
    if (!note.empty()) setup_.person->say(note);
}

void WindowSession::place_beside_terminal()
{
    if (!setup_.person || !setup_.terminal) return;
    const std::string note = setup_.terminal->place(window_, section_.program);
    if (!note.empty()) setup_.person->say(note);
    // Placing may have moved the window, so its position is read again.
    if (const auto now = x_.windows.refresh(window_)) window_ = *now;
}

kit::Box WindowSession::screen_area()
{
    const TerminalWindow* t = setup_.terminal;
    return t && (t->found() || t->wayland()) ? setup_.terminal->area() : x_.placement.work_area();
}

void WindowSession::make_sure_on_top()
{
    if (!setup_.person) return;
    const kit::Box screen = screen_area();
    // Polls for up to 2 s, as a window manager may still be moving the window. A window that
    // cannot be refreshed counts as off the screen. Neither message here fails a check.
    if (!kit::wait_until(
            [&] {
                const auto now = x_.windows.refresh(window_);
                return now && kit::inside({now->x, now->y, now->width, now->height}, screen);
            },
            std::chrono::seconds(2), std::chrono::milliseconds(10)))
        setup_.person->say("Part of " + section_.program +
                           "'s window lies off the screen: move it so that you can see the whole window.");
    if (kit::wait_until([&] { return x_.placement.covering(window_.id).empty(); }, std::chrono::seconds(1), std::chrono::milliseconds(10)))
        return;
    setup_.person->say("Another window covers part of " + section_.program +
                       "'s window: move it aside so that you can see the whole window.");
}

Ending how_it_ended(kit::Child& child)
{
    // Asked first, so that the zero wait below only collects the status of a program that has
    // ended.
    if (child.running()) return {"was still running"};
    const auto status = child.wait_exit(std::chrono::milliseconds(0));
    if (!status) return {"ended"};
    Ending e{"ended with " + status->describe()};
    // The time limit is tested before the signal, so a status carrying both is recorded as a
    // timeout.
    if (status->timed_out) e.timed_out = true;
    else if (status->signal) e.signal = status->signal;
    else e.exit_status = status->code;
    return e;
}

std::optional<kit::WindowInfo> wait_for_window(kit::XClient& x, kit::Child& program, int width, int height)
{
    std::optional<kit::WindowInfo> w;
    kit::wait_until(
        [&] {
            // Sampled before the look, so the wait gives up only after one more look made once the
            // program was known to be gone. Each look itself waits up to 200 ms, hence no pause
            // between them.
            const bool was_running = program.running();
            w = x.windows.wait_for_window(program.pid(), width, height, std::chrono::milliseconds(200));
            return w || !was_running;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(0));
    return w;
}

kit::LaunchOptions launch_options(const Setup& setup)
{
    // The setup's audio_env and audio_unset are not applied here.
    kit::LaunchOptions o;
    o.kit = setup.kit;
    o.display = setup.display;
    o.hard_timeout = std::chrono::seconds(60);
    o.set_env["KIT_PROBE_EVENTS"] = "1";  // to tell input that never arrived from input ignored
    return o;
}

kit::LaunchOptions window_launch_options(const Setup& setup, int width, int height)
{
    kit::LaunchOptions o = launch_options(setup);
    if (!setup.person || !setup.terminal) return o;
    // An opening at x 100, y 50 becomes "100,50"; without one the variable is left alone.
    if (const auto at = setup.terminal->opening(width, height))
        o.set_env["SDL_VIDEO_WINDOW_POS"] = std::to_string(at->x) + "," + std::to_string(at->y);
    return o;
}

std::string focus_note(kit::XClient& x, const kit::WindowInfo& w, bool focused)
{
    if (focused) return "";
    // X reports 0 (None) when no window has the focus and 1 (PointerRoot) when it follows the
    // pointer; other values are window ids.
    const unsigned long at = x.windows.focus_window();
    const auto wm = x.windows.window_manager();
    return "the keyboard focus never reached window " + kit::hex_id(x.windows.top_level(w.id)) + " (it stayed " +
           (at == 0 ? std::string("nowhere") : at == 1 ? std::string("with the pointer") : "at " + kit::hex_id(at)) +
           (wm ? ", window manager \"" + *wm + "\")" : ")");
}

size_t events_taken(const kit::ProbeLog& probe, int type, int value)
{
    size_t n = 0;
    for (const auto& e : kit::taken_events(probe.read()))
        if (e.type == type && (value < 0 || (!e.values.empty() && e.values[0] == value))) ++n;
    return n;
}

bool wait_events_taken(const kit::ProbeLog& probe, int type, int value, size_t count, std::chrono::milliseconds timeout)
{
    // The count runs from the program's start, not from this call: to wait for one more press
    // after two were taken, pass 3.
    return kit::wait_until([&] { return events_taken(probe, type, value) >= count; }, timeout);
}

std::string undelivered(const std::string& program, const std::string& what, const std::string& focus)
{
    return "input could not be delivered: " + program + " took no " + what + (focus.empty() ? "" : "; " + focus);
}

std::string unreadable(kit::XClient& x, const kit::WindowInfo& w)
{
    // The grabbed pixels serve only as a test and are dropped.
    if (!x.pixels.grab(w).empty()) return "";
    return "could not read the screen: " + x.pixels.grab_error();
}

}  // namespace kit_check
