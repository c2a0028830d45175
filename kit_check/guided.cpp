// What the guided check's sessions share: the person's answers as checks, and what a
// "no" puts in doubt. The guided sessions themselves sit with their programs'
// unattended ones (run_guided_cube, run_guided_wav; run_guided_dexterity in
// dexterity_by_person.cpp).
#include "guided.h"

namespace kit_check {

namespace {

// True unless a check that kit-check itself judged ran and failed. The person's own answers are
// left out, so a "no" cannot count against the automated result it is compared with in doubts().
bool automated_passed(const Section& s)
{
    for (const auto& c : s.checks)
        if (c.judged_by() == JudgedBy::kit_check && c.result != Result::skipped && !c.passed()) return false;
    // Also reached when no such check ran at all: a section whose automated checks were all
    // skipped counts as passed.
    return true;
}

}  // namespace

// Yes and no become a judged check, while a skip and a timeout both become a skipped one, which
// doubts() passes over. The timeout is shown in whole seconds, the division dropping any
// remainder.
void record_answer(Section& s, const CheckDef& def, const std::string& question, Answer a, const Person& person)
{
    const std::string asked = "asked \"" + question + "\": ";
    switch (a) {
    case Answer::yes: s.check(def, true, asked + "the person answered yes"); break;
    case Answer::no: s.check(def, false, asked + "the person answered no"); break;
    case Answer::skip: s.skip(def, asked + "the person skipped the question"); break;
    case Answer::no_answer:
        s.skip(def, asked + "no answer within " + std::to_string(person.answer_timeout().count() / 1000) + " s");
    }
}

// Gives one line per failed answer, in the order of the sections and their checks, and an empty
// list when there is none. Rows are recognised by the address of their definition, and any
// person's check other than the cube and sound ones gets the text about clicks, so a new question
// needs a branch of its own.
std::vector<std::string> doubts(const std::vector<Section>& sections)
{
    std::vector<std::string> out;
    for (const auto& s : sections)
        for (const auto& c : s.checks) {
            if (c.judged_by() != JudgedBy::person || c.result == Result::skipped || c.passed()) continue;
            const bool ok = automated_passed(s);
            if (c.def == &checks::row("cube.seen-by-person"))
                out.push_back(ok ? "the cube was drawn and read back from the X server as it should be, but the person saw no "
                                   "turning cube: look at the monitor (power, cable, input) and at what covers the window"
                                 : "the cube failed kit-check's own checks too: the fault lies before the screen (OpenGL, "
                                   "the X server or the program); see its checks");
            else if (c.def == &checks::row("wav.heard-by-person")) {
                // Stays null when the microphone check is absent or was skipped.
                const Check* heard = nullptr;
                for (const auto& l : s.checks)
                    if (l.def == &checks::row("wav.heard-by-microphone") && l.result != Result::skipped) heard = &l;
                // A failed automated check decides first, whatever the microphone heard. After
                // that, a null or failed microphone check gives the last text, which claims
                // nothing about the speakers.
                out.push_back(!ok ? "the sound did not reach the sound server whole either: the fault lies before the "
                                    "speakers (the program, SDL's audio driver or the sound server); see its checks"
                              : heard && heard->passed()
                                  ? "the sound reached the sound server and the microphone heard it from the speakers, but "
                                    "the person heard nothing: look at where the person listens (headphones, the volume "
                                    "there)"
                                  : "the sound reached the sound server, but the person heard nothing: look at the output "
                                    "device and the volume");
            } else
                out.push_back(ok ? "the program took the person's clicks at the places recorded, but the person says the "
                                   "pointer or the clicks went wrong: look at the mouse and the pointer's settings"
                                 : "the program's own checks failed too: see its checks");
        }
    return out;
}

}  // namespace kit_check
