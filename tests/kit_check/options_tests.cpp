// kit-check's command line as parse_options reads it: what each good command line sets
// (and leaves at its default), and the one line each bad one is refused with. (The
// whole program's answer to bad arguments, usage and status included, is in
// arguments_tests.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace kit_check {
namespace {

using namespace std::chrono_literals;

// The fields a command line can set, as one comparable line.
std::string fields(const Options& o)
{
    // Anything that is neither xvfb nor weston prints as "auto", so a further DisplayMode value
    // would compare equal to automatic until it gets its own branch here.
    const char* mode = o.private_display == DisplayMode::xvfb ? "xvfb" : o.private_display == DisplayMode::weston ? "weston" : "auto";
    // The tests compare options only through this string: a field left out of it could be set
    // wrongly without a case failing. Flags print as 0 or 1.
    return "display=" + o.display + " pulse=" + o.pulse_server + " kit=" + o.kit + " report=" + o.report +
           " in=" + o.reports_in + " progress=" + o.progress + " strict=" + std::to_string(o.strict) + " guided=" + std::to_string(o.guided) +
           " listen=" + std::to_string(o.listen) + " audible=" + std::to_string(o.audible) +
           " help=" + std::to_string(o.help) + " list=" + std::to_string(o.list_checks) + " private=" + mode +
           " timeout=" + std::to_string(o.answer_timeout.count()) + "ms";
}

// Each case edits a copy of the defaults and compares all the printed fields, so an option that
// also disturbs a field it doesn't name fails its case.
TEST(Options, GoodCommandLinesSetWhatTheyNameAndNothingElse)
{
    // The baseline comes from the parser itself, given no arguments. Only the kit folder and the
    // answer timeout are checked on their own; the other defaults just serve as the starting point
    // for every case.
    const Options defaults = parse_options({});
    EXPECT_FALSE(defaults.kit.empty());
    EXPECT_EQ(defaults.answer_timeout, std::chrono::milliseconds(kAnswerTimeout));
    // The timeout rows cover rounding and the upper limit: 2.5 seconds gives 2500ms, 3600 is still
    // accepted, and 0.0001 seconds, a tenth of a millisecond, must come out as 1ms and not as
    // zero. When --private-display is given twice, the later value wins.
    const struct {
        std::vector<std::string> args;
        // A plain function pointer, so the lambdas in the table can't capture anything.
        void (*expect)(Options&);  // makes the defaults into what the arguments should give
    } cases[] = {
        {{"--display", ":3"}, [](Options& o) { o.display = ":3"; }},
        {{"--display=:3"}, [](Options& o) { o.display = ":3"; }},
        {{"--pulse-server", "default", "--kit", "/opt/kit"}, [](Options& o) { o.pulse_server = "default"; o.kit = "/opt/kit"; }},
        {{"--report", "r", "--strict"}, [](Options& o) { o.report = "r"; o.strict = true; }},
        {{"--reports-in=/tmp/x"}, [](Options& o) { o.reports_in = "/tmp/x"; }},
        // A value may itself hold '=' and start with a single '-'.
        {{"--report=a=b"}, [](Options& o) { o.report = "a=b"; }},
        {{"--kit", "-odd"}, [](Options& o) { o.kit = "-odd"; }},
        {{"--guided", "--listen", "--audible"}, [](Options& o) { o.guided = o.listen = o.audible = true; }},
        {{"--private-display", "xvfb"}, [](Options& o) { o.private_display = DisplayMode::xvfb; }},
        {{"--private-display=weston"}, [](Options& o) { o.private_display = DisplayMode::weston; }},
        {{"--private-display", "weston", "--private-display", "auto"}, [](Options& o) { o.private_display = DisplayMode::automatic; }},
        {{"--answer-timeout", "2.5"}, [](Options& o) { o.answer_timeout = 2500ms; }},
        {{"--answer-timeout=3600"}, [](Options& o) { o.answer_timeout = 3600s; }},
        {{"--answer-timeout", "0.0001"}, [](Options& o) { o.answer_timeout = 1ms; }},
        // --help ends the reading: a bad argument after it is never looked at.
        {{"--strict", "-h", "--bogus"}, [](Options& o) { o.strict = o.help = true; }},
        {{"--help", "--report", "a", "--reports-in", "b"}, [](Options& o) { o.help = true; }},
        {{"--progress", "/var/lib/run/progress", "--strict"}, [](Options& o) { o.progress = "/var/lib/run/progress"; o.strict = true; }},
        // --list-checks ends the reading as --help does.
        {{"--list-checks", "--bogus"}, [](Options& o) { o.list_checks = true; }},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        // A fresh copy for each case keeps one row's edits out of the next.
        Options expected = defaults;
        c.expect(expected);
        // Catching the refusal here reports the arguments with the reason and lets the remaining
        // cases run.
        try {
            EXPECT_EQ(fields(parse_options(c.args)), fields(expected)) << line;
        } catch (const BadArgument& e) {
            ADD_FAILURE() << line << "refused: " << e.what();
        }
    }
}

TEST(Options, BadCommandLinesAreRefusedWithTheirLine)
{
    // An absent value and an empty one get the same refusal. A next argument starting with "--" is
    // not taken as a value, so "--kit --strict" lacks its folder. The timeout rows include a
    // leading space, a number just over the limit, nan, and 1e999, which is too large for a
    // double. The --report and --reports-in pair is refused in the same words even when given in
    // reverse order.
    const struct {
        std::vector<std::string> args;
        // The whole expected message, so rewording a refusal in the parser means changing its row
        // here too.
        const char* line;
    } cases[] = {
        {{"--display"}, "--display needs an X display, such as :0"},
        {{"--display="}, "--display needs an X display, such as :0"},
        {{"--display", ""}, "--display needs an X display, such as :0"},
        {{"--kit", "--strict"}, "--kit needs a kit folder"},
        {{"--strict=1"}, "--strict takes no value"},
        {{"--progress"}, "--progress needs a file to keep the run's progress in"},
        {{"--guided="}, "--guided takes no value"},
        {{"--private-display", "Xvfb"}, "--private-display takes xvfb, weston or auto, not \"Xvfb\""},
        {{"--answer-timeout", " 5"}, "--answer-timeout takes a number of seconds above 0, at most 3600, not \" 5\""},
        {{"--answer-timeout", "-1"}, "--answer-timeout takes a number of seconds above 0, at most 3600, not \"-1\""},
        {{"--answer-timeout", "3600.5"}, "--answer-timeout takes a number of seconds above 0, at most 3600, not \"3600.5\""},
        {{"--answer-timeout", "nan"}, "--answer-timeout takes a number of seconds above 0, at most 3600, not \"nan\""},
        {{"--answer-timeout", "1e999"}, "--answer-timeout takes a number of seconds above 0, at most 3600, not \"1e999\""},
        {{"--reports-in", "b", "--report", "a"}, "--report and --reports-in: give one of them"},
        {{"-x"}, "unknown option -x"},
        {{"--Display", ":0"}, "unknown option --Display"},
        {{":0"}, "takes options only, not \":0\""},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        try {
            parse_options(c.args);
            // Reached only when parse_options returns normally, which for these rows is the
            // failure.
            ADD_FAILURE() << line << "was taken";
        } catch (const BadArgument& e) {
            // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
            // addresses. The local line holds the arguments for the failure message, while c.line
            // is the expected refusal.
            EXPECT_STREQ(e.what(), c.line) << line;
        }
    }
}

}  // namespace
}  // namespace kit_check
