// The guided check: kit-check with a person at the workstation. For each program it
// says what the person should see or hear and what to do, runs the program with the
// automated checks that need no hands, asks its question on the terminal, and records
// the answer as a check of the person's beside kit-check's own. The dexterity test is
// done by the person's own clicks.
#pragma once

#include <string>
#include <vector>

#include "ask.h"
#include "report_names.h"
#include "session.h"

namespace kit_check {

// Records the person's answer to a question as the check `def` (one judged by the
// person): "yes" passes, "no" fails with the answer as the reason, a skip or no answer
// skips it.
void record_answer(Section& s, const CheckDef& def, const std::string& question, Answer a, const Person& person);

// The guided sessions, with the person at the terminal (setup.person), beside session.h's
// unattended ones. cube_demo: the person watches, is asked whether the cube turns, and
// pauses it. wav_playback_test: the person listens and is asked whether they heard the
// tune. dexterity_test, done by the person: ten targets, each hit, missed or left to
// expire by the person's own clicks; a table of the targets and a picture of where they
// were and where the clicks landed.
Section run_guided_cube(const Setup& setup, Report& report);
Section run_guided_wav(const Setup& setup, Report& report);
Section run_guided_dexterity(const Setup& setup, Report& report);

// The lines of doubt for the summary: for each "no" of the person, which part of the
// path is then in doubt, given what kit-check's own checks of that program found.
std::vector<std::string> doubts(const std::vector<Section>& sections);

}  // namespace kit_check
