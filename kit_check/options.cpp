// kit-check's options (options.h): "--report DIR" and "--report=DIR" alike, a value
// that is missing, empty or another option refused, and each value read as it must be.
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace kit_check {

// The literals join into one string at compile time, so KIT_CHECK_DEFAULT_KIT must expand to a
// string literal itself. A default stated here is text only: changing one in Options means
// changing it here too.
const char* const kUsage =
    "usage: kit-check [--display DISPLAY | --private-display xvfb|weston|auto] [--pulse-server SERVER | --audible]\n"
    "                 [--kit DIR] [--report DIR | --reports-in DIR] [--strict] [--guided [--answer-timeout SECONDS]]\n"
    "                 [--listen] [--progress FILE]\n"
    "       kit-check --list-checks\n"
    "  --display DISPLAY      run the programs on this X display instead of a private one\n"
    "  --private-display KIND the private display: xvfb (always software OpenGL), weston (Weston's\n"
    "                         headless GL renderer with XWayland: the GPU where there is one) or\n"
    "                         auto (the default: weston where a GPU's render node can be opened)\n"
    "  --pulse-server SERVER  play into this PulseAudio server (\"default\": the one this session\n"
    "                         reaches) and record its default sink, instead of a private null sink\n"
    "  --audible              play the tune aloud: into this session's sound server when one answers,\n"
    "                         else on a free sound card through a private server; else the null sink\n"
    "  --kit DIR              the kit folder to check (default: the folder kit-check is in, when it\n"
    "                         holds the programs; else " KIT_CHECK_DEFAULT_KIT ")\n"
    "  --report DIR           where to write the report: a new or empty folder (default: a new folder\n"
    "                         kit-report-HOST-DATE-TIME, or -2, -3, ... after it when that is taken)\n"
    "  --reports-in DIR       make that new folder in DIR instead of the working folder\n"
    "  --guided               with a person at the workstation: say what to look for, ask on the\n"
    "                         terminal (y, n or s; Enter repeats), and let them click the targets;\n"
    "                         without a terminal on standard input, the check runs unattended\n"
    "  --answer-timeout S     a question unanswered for S seconds is skipped (default: 60)\n"
    "  --listen               also record the default input (a microphone) while the tune plays\n"
    "                         and check that it heard the tune; skipped without an input device\n"
    "  --progress FILE        keep in FILE (one line, replaced) what the run is at, as an id: the\n"
    "                         program that runs, or setting_up, or noting_the_machine\n"
    "  --strict               count each note (software OpenGL, a null sink, ...) as a failure\n"
    "  --list-checks          print the checks kit-check makes, one a line: id, program and\n"
    "                         sentence, separated by tabs, and exit\n"
    "  -h, --help             print this help and exit\n"
    "Exit status: 0 when no check failed, 1 when one failed (or, with --strict, something\n"
    "was noted), 2 when the check could not run.\n";

namespace {

// The seconds --answer-timeout takes: a plain number, above 0 and at most an hour.
std::optional<std::chrono::milliseconds> answer_timeout_of(const std::string& v)
{
    // strtod sets errno on overflow or underflow but does not clear it on success, so a value left
    // by an earlier call would refuse a good number.
    errno = 0;
    char* end = nullptr;
    const double seconds = std::strtod(v.c_str(), &end);
    // strtod skips leading blanks, hence the isspace test; *end refuses trailing text such as
    // "60s". Written as !(seconds > 0), the test also refuses "nan", for which each comparison is
    // false; "inf" falls to the upper limit.
    if (v.empty() || std::isspace(static_cast<unsigned char>(v[0])) || *end != '\0' || errno != 0 || !(seconds > 0) ||
        seconds > 3600)
        return std::nullopt;
    // Rounds to whole milliseconds: 2.5 gives 2500. A tiny value such as 0.0001 would round to 0,
    // so the result is held to at least 1 ms and an accepted timeout is not zero.
    return std::chrono::milliseconds(std::max(1L, std::lround(seconds * 1000)));
}

}  // namespace

std::string default_kit()
{
    // The link names the running executable itself, so the answer depends neither on the working
    // folder nor on how the program was called.
    std::error_code ec;
    const auto here = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    // ec still holds the link's result here and must be tested before exists() overwrites it.
    // After a failed read `here` is empty, and "cube_demo" would be looked up in the working
    // folder.
    if (!ec && std::filesystem::exists(here / "cube_demo", ec)) return here.string();
    return KIT_CHECK_DEFAULT_KIT;
}

Options parse_options(const std::vector<std::string>& args)
{
    Options o;
    // Set before the loop so that --kit can replace it. An option given twice keeps its last value
    // in the same way.
    o.kit = default_kit();
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        std::optional<std::string> attached;
        // Splits at the first '=' only, so "--report=a=b" gives the option "--report" and the
        // value "a=b". Words without the two dashes keep their '=' and are refused whole further
        // down.
        if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            attached = a.substr(eq + 1);
            a.erase(eq);
        }
        // The option's value: the next argument, unless it is missing, empty or another option.
        auto value = [&](const char* takes) -> std::string {
            // An attached value is taken as it stands, even with leading dashes, so
            // "--report=--odd" can name a folder that the separate form refuses.
            if (attached && !attached->empty()) return *attached;
            // "--report=" is refused here and does not fall back to the next argument. The bounds
            // test comes before args[i + 1] is read.
            if (attached || i + 1 >= args.size() || args[i + 1].empty() || args[i + 1].rfind("--", 0) == 0)
                throw BadArgument(a + " needs " + takes);
            // Advances the loop's own index, captured by reference; otherwise the value would be
            // read again as an option.
            return args[++i];
        };
        auto flag = [&](bool& field) {
            if (attached) throw BadArgument(a + " takes no value");
            field = true;
        };
        // The option's value as `read` makes it of the text, which must take it.
        auto parsed = [&](const char* takes, auto read) {
            // A missing value throws inside value(), with "needs"; a value that is there but
            // unreadable throws below, with "takes" and the text given. `read` returns an
            // optional, empty when it refuses the text.
            const std::string v = value(takes);
            const auto made = read(v);
            if (!made) throw BadArgument(a + " takes " + takes + ", not \"" + v + "\"");
            return *made;
        };
        if (a == "--display") o.display = value("an X display, such as :0");
        else if (a == "--pulse-server") o.pulse_server = value("a PulseAudio server, such as unix:/run/user/1000/pulse/native, or default");
        else if (a == "--kit") o.kit = value("a kit folder");
        else if (a == "--report") o.report = value("a folder for the report");
        else if (a == "--reports-in") o.reports_in = value("a folder to make the report's folder in");
        else if (a == "--progress") o.progress = value("a file to keep the run's progress in");
        else if (a == "--strict") flag(o.strict);
        else if (a == "--guided") flag(o.guided);
        else if (a == "--listen") flag(o.listen);
        else if (a == "--audible") flag(o.audible);
        else if (a == "--private-display") o.private_display = parsed("xvfb, weston or auto", display_mode);
        else if (a == "--answer-timeout") o.answer_timeout = parsed("a number of seconds above 0, at most 3600", answer_timeout_of);
        else if (a == "--help" || a == "-h") {
            // Returns at once, past the check after the loop. A bad argument before --help has
            // already thrown by then.
            o.help = true;
            return o;
        } else if (a == "--list-checks") {
            o.list_checks = true;
            return o;
        } else if (a.rfind('-', 0) == 0) {
            throw BadArgument("unknown option " + a);
        } else {
            throw BadArgument("takes options only, not \"" + a + "\"");
        }
    }
    // Checked after the loop so that the order of the two options does not matter.
    if (!o.report.empty() && !o.reports_in.empty()) throw BadArgument("--report and --reports-in: give one of them");
    return o;
}

}  // namespace kit_check
