// What the benchmark's sections share: the options, the one X server and the test's
// connection to it, where the peers and kit folders are, and the table being filled.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "child.h"
#include "table.h"
#include "xclient.h"
#include "xserver.h"

namespace bench {

struct Options {
    int runs = 3;                    // counted runs of every subject, taken in turn
    double cube_seconds = 10;        // measured stretch of each GL run
    double paused_seconds = 3;       // measured stretch of a paused cube
    int clicks = 40;                 // clicks per dexterity run
    int expiries = 3;                // targets left to expire per dexterity run
    std::set<std::string> sections = {"cube", "audio", "dexterity"};
    std::string out_dir;             // where the Markdown and CSV tables go
};

// An SDL 1.2 implementation and the kit folder that runs on it.
struct Implementation {
    std::string name;   // "sdl12-compat" or "classic SDL 1.2.15"
    std::string id;     // "compat" or "classic"
    std::string kit;    // the kit folder
    std::string libdir; // where its libSDL-1.2.so.0 is, for programs of ours that are not in a kit
};

struct Context {
    Options options;
    kit::XServer* x_server = nullptr;
    kit::XClient* x = nullptr;
    std::vector<Implementation> implementations;  // those present in this build
    std::string peer_shim;                        // the preload library for the peers
    std::string floor_program;                    // the clear-and-swap loop
    std::vector<Row> rows;
    std::vector<std::string> notes;               // what could not be measured, and why
};

void run_cube(Context& c);
void run_audio(Context& c);
void run_dexterity(Context& c);

// Progress on standard error, so a long run shows where it is.
void progress(const std::string& line);

// Sleeps until `t` (at once if it has passed).
void sleep_until(kit::Clock::time_point t);

// Seconds between two instants.
double seconds(kit::Clock::time_point from, kit::Clock::time_point to);

}  // namespace bench
