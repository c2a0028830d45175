// What each program's session needs: where to run it, and helpers the three share.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ask.h"
#include "kit_program.h"
#include "pulse.h"
#include "report.h"
#include "xclient.h"

namespace kit_check {

// How long a program may take for anything it does at once: take a key, draw a target.
constexpr std::chrono::seconds kPrompt{5};

struct Setup {
    std::string display;                          // ":N"
    std::string kit;                              // the kit folder
    std::string sdl;                              // "compat" or "classic"
    std::map<std::string, std::string> audio_env; // reaches the sound server to play into
    std::string monitor;                          // what to record on that server
    std::chrono::milliseconds record_fragment = kit::kPulseFragment;  // kit::kPipeWireFragment on PipeWire
    std::string scratch;                          // a private folder for raw recordings
    const Person* person = nullptr;               // the guided check: the person at the terminal
};

// The sessions: each runs its program as a person would and checks what it saw.
Section run_cube(const Setup& setup, Report& report);
Section run_wav(const Setup& setup, Report& report);
Section run_dexterity(const Setup& setup, Report& report);

// "ended with status 0" / "killed by signal 9" / "still running", for the report.
std::string how_it_ended(kit::Child& child);
// Waits for the program's window of this size, for as long as the program runs (at most
// 20 s): a program that ends at start-up ends the wait at once.
std::optional<kit::WindowInfo> wait_for_window(kit::XClient& x, kit::Child& program, int width, int height);
// Launch options for a kit program on the setup's display (with the probe recording the
// events the program takes).
kit::LaunchOptions launch_options(const Setup& setup);
std::string fixed(double value, int decimals = 1);
// The middle value (of an even number, the mean of the two middle ones); 0 for none.
double median(std::vector<double> values);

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

// Presses Escape and waits up to 10 s for the program to end. `ended` gets how it ended
// (how_it_ended); `why` is "PROGRAM ENDED", or, when the program neither ended nor took
// the key, that the key could not be delivered (`focus` as focus_note gave it).
struct Escaped {
    std::optional<kit::ExitStatus> status;
    std::string why;
};
Escaped press_escape(kit::XClient& x, kit::KitProgram& program, const std::string& focus, std::string& ended);

}  // namespace kit_check
