// What each program's session needs: where to run it, the skeleton the sessions are
// built on, and helpers they share.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ask.h"
#include "figures.h"
#include "interruption.h"
#include "kit_program.h"
#include "machine.h"
#include "pulse.h"
#include "report_names.h"
#include "xclient.h"

namespace kit_check {

class TerminalWindow;

// How long a program may take for anything it does at once: take a key, draw a target.
constexpr std::chrono::seconds kPrompt{5};

struct Setup {
    std::string display;                          // ":N"
    std::string kit;                              // the kit folder
    std::string sdl;                              // "compat" or "classic"
    std::map<std::string, std::string> audio_env; // reaches the sound server to play into
    std::vector<std::string> audio_unset;         // the user's settings the programs play without
    std::string monitor;                          // what to record on that server, by name
    // On a sound server kit-check did not start (the person's own): the sink the programs
    // play into, its default sink as the run began; none when it named no default sink.
    std::optional<SinkState> session_sink;
    std::chrono::milliseconds record_fragment = kit::kPulseFragment;  // kit::kPipeWireFragment on PipeWire
    std::string scratch;                          // a private folder for raw recordings
    bool private_sink = true;                     // the tune goes into kit-check's own null sink, unheard
    bool listen = false;                          // --listen: the microphone too
    const Person* person = nullptr;               // the guided check: the person at the terminal
    TerminalWindow* terminal = nullptr;           // and the terminal's window, when it has one
};

// The sessions: each runs its program as a person would and checks what it saw. The
// guided sessions of the same programs, with the person at the terminal, are in guided.h.
Section run_cube(const Setup& setup, Report& report);
Section run_wav(const Setup& setup, Report& report);
Section run_dexterity(const Setup& setup, Report& report);

// The skeleton of a program's session: the section its checks go into, and taking the
// program's standard error and how it ended into it at the end. A session is a class
// whose run() makes its steps in order and returns finish(); run_session runs it.
class Session {
public:
    Session(const Setup& setup, Report& report, std::string_view program);

    // The section as far as the session got when a signal cut it short: the checks made,
    // the program's standard error so far; marked interrupted.
    Section cut_short();

protected:
    // The section with the program's standard error and how it ended, once it has.
    Section finish();
    // Adds the files the running program has mapped to the report's, for its stack.
    void note_mapped();

    const Setup& setup_;
    Report& report_;
    Section section_;
    kit::KitProgram* running_ = nullptr;  // the program the session has started, if any
};

// Makes the steps of a session of type S (S(setup, report).run()): when a signal cuts
// them short, the section as far as it got goes into the report, and the interruption
// goes on.
template <class S>
Section run_session(const Setup& setup, Report& report)
{
    S session(setup, report);
    try {
        return session.run();
    } catch (const kit::Interrupted&) {
        report.sections.push_back(session.cut_short());
        throw;
    }
}

// A session of a program with a window (cube_demo, dexterity_test): the program started
// at once from the kit folder on the setup's display, kit-check's own connection to that
// display, the program's window and where the keyboard focus went.
class WindowSession : public Session {
public:
    WindowSession(const Setup& setup, Report& report, std::string_view program, const kit::LaunchOptions& options);

protected:
    // Waits for the program's window of this size; when none comes, `opens` fails with
    // "no window; PROGRAM ENDED; standard error: ITS FIRST LINE" and the answer is false.
    bool wait_window(const CheckDef& opens, int width, int height);
    // sdl12-compat can replace its first window by another in the same place while it
    // sets up: once the program draws, the window of that size it has now is the one to read.
    void settle_window(int width, int height);
    // Asks the window manager to focus the window; focus_ says where the focus stayed if not.
    void take_focus();
    // The guided check: before the step, a window of this size that has no room beside the
    // terminal makes the person move one of them; once it opens, the window is put beside
    // the terminal, or the person told where the window manager kept it.
    void say_if_no_room(int width, int height);
    void place_beside_terminal();
    // The guided check: the window the person must see whole lies on the screen (the
    // terminal's monitor) and on top of the others, or they are asked to move it or what
    // covers it.
    void make_sure_on_top();
    // The part of the screen the person sees the windows in: the terminal's monitor less
    // its panels, else the work area.
    kit::Box screen_area();
    // Escape ends the program: `ends` passes when it ends with status 0 and, when `quiet`,
    // with nothing on standard error.
    void escape(const CheckDef& ends, bool quiet);
    // The first line of the program's standard error, or "(nothing)".
    std::string first_line();

    kit::KitProgram program_;
    kit::XClient x_;
    kit::WindowInfo window_;
    std::string focus_;  // "" when the focus reached the window, else where it stayed
};

// "ended with exit status 0" / "ended with killed by signal 9 (Killed)" / "was still
// running", for the report, with its exit status or signal as fields.
Ending how_it_ended(kit::Child& child);
// Waits for the program's window of this size, for as long as the program runs (at most
// 20 s): a program that ends at start-up ends the wait at once.
std::optional<kit::WindowInfo> wait_for_window(kit::XClient& x, kit::Child& program, int width, int height);
// Launch options for a kit program on the setup's display (with the probe recording the
// events the program takes).
kit::LaunchOptions launch_options(const Setup& setup);
// The same for a program with a window of width x height: in the guided check, SDL is
// asked to open it beside the terminal (SDL_VIDEO_WINDOW_POS), as the X server does
// without a window manager and a manager may; the session then looks where it opened.
kit::LaunchOptions window_launch_options(const Setup& setup, int width, int height);
using kit::fixed;
using kit::median;

// Input that could not be delivered. focus_note: "" when the focus arrived, else where
// it stayed. events_taken: events of `type` (and with first value `value`, unless it is
// -1: a key symbol, a button) the program has taken from its queue so far.
std::string focus_note(kit::XClient& x, const kit::WindowInfo& w, bool focused);
size_t events_taken(const kit::ProbeLog& probe, int type, int value = -1);
bool wait_events_taken(const kit::ProbeLog& probe, int type, int value, size_t count, std::chrono::milliseconds timeout);
// "input could not be delivered: PROGRAM took no WHAT; FOCUS".
std::string undelivered(const std::string& program, const std::string& what, const std::string& focus);
// "" when the window's pixels can be read, else "could not read the screen: why".
std::string unreadable(kit::XClient& x, const kit::WindowInfo& w);


}  // namespace kit_check
