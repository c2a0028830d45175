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
// part: see guided.h. The options are in options.h, the run in run.h.
#include <exception>
#include <iostream>

#include "report_names.h"
#include "interruption.h"
#include "options.h"
#include "run.h"

int main(int argc, char** argv)
{
    // Before any thread: SIGINT, SIGTERM and SIGHUP cut the run short, with a report.
    kit::Interruption interruption;
    kit_check::Options options;
    try {
        options = kit_check::parse_options({argv + 1, argv + argc});
    } catch (const std::exception& e) {  // BadArgument
        std::cerr << "kit-check: " << e.what() << "\n" << kit_check::kUsage;
        return 2;
    }
    if (options.help) {
        std::cout << kit_check::kUsage;
        return 0;
    }
    if (options.list_checks) {
        std::cout << report_format::list_checks();
        return 0;
    }
    try {
        return kit_check::check_workstation(options);
    } catch (const std::exception& e) {
        std::cerr << "kit-check: " << e.what() << "\n";
        return 2;
    }
}
