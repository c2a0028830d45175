// kit-check's command line: its options, their defaults, and the usage printed with a
// bad argument or --help.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "ask.h"
#include "private_setup.h"

namespace kit_check {

extern const char* const kUsage;

struct Options {
    std::string display;        // --display: the programs run there, not on a private display
    std::string pulse_server;   // --pulse-server: played into and recorded there
    std::string kit;            // --kit; default_kit() unless given
    std::string report;         // --report: the report's folder
    std::string reports_in;     // --reports-in: where a fresh report folder is made
    std::string progress;       // --progress: the file that says what the run is at
    bool strict = false;
    bool guided = false;
    bool listen = false;
    bool audible = false;
    bool help = false;          // --help: print the usage and do nothing else
    bool list_checks = false;   // --list-checks: print the checks and do nothing else
    DisplayMode private_display = DisplayMode::automatic;
    std::chrono::milliseconds answer_timeout = kAnswerTimeout;
};

// A bad argument: one line naming the option and what it takes (main adds the usage).
struct BadArgument : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The options in `args` (the command line after the program's name); throws BadArgument.
// --help ends the reading: what follows it is not looked at.
Options parse_options(const std::vector<std::string>& args);

// The kit folder kit-check sits in, when it was installed into one; else the build's.
std::string default_kit();

}  // namespace kit_check
