// What a program should have done with the input it was handed, worked out from the
// probe's call log of a run with KIT_PROBE_EVENTS=1: the events the program took from
// its queue, in order with what it drew. The media library may drop events when its
// queue is full, so the input sent is not always the input a program got; these
// replays judge the program on what it got.
#pragma once

#include <string>
#include <vector>

#include "dexterity_model.h"
#include "probe_log.h"

namespace kit {

// SDL 1.2's event types and the key symbols the programs act on.
constexpr int kKeyDown = 2, kKeyUp = 3, kMouseMotion = 4, kButtonDown = 5, kButtonUp = 6, kQuit = 12;
constexpr int kSymEscape = 27, kSymSpace = 32, kSymPlus = 43, kSymMinus = 45, kSymKpMinus = 269, kSymKpPlus = 270;

// One event as the program took it: its type and the values the probe recorded (the key
// symbol of a key event; the button, x and y of a button event).
struct TakenEvent {
    long long t_us = 0;
    int type = 0;
    std::vector<int> values;
    bool key_down(int sym) const { return type == kKeyDown && !values.empty() && values[0] == sym; }
};
std::vector<TakenEvent> taken_events(const std::vector<ProbeCall>& log);

// dexterity_test: the lines it should have printed for the clicks it took, given where
// its targets were, and whether each target had the size its level gives.
struct DexterityReplay {
    std::vector<std::string> lines;   // "Got target" or "Miss", in order
    size_t events = 0;
    size_t targets = 0;               // squares drawn
    size_t clicks_decided = 0;        // clicks on a waiting target (a line each)
    size_t clicks_ignored = 0;        // clicks while no target waited
    size_t size_keys = 0;
    size_t expiries = 0;              // flashes with no click before them
    int level = dexterity::kStartLevel;  // after the last event
    std::vector<std::string> faults;  // what did not follow from the input
};
DexterityReplay replay_dexterity(const std::vector<ProbeCall>& log);

// The "Got target" and "Miss" lines of a standard error text, in order.
std::vector<std::string> dexterity_lines(const std::string& err);

}  // namespace kit
