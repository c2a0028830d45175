// The person at the workstation, reached through the terminal kit-check was started
// from: lines saying what to look at or do, and short questions answered yes, no or
// skip. Enter alone repeats the question; a question left unanswered for the answer
// timeout (a minute unless --answer-timeout says otherwise) counts as skipped, so an
// empty chair never holds the check up.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace kit_check {

constexpr std::chrono::seconds kAnswerTimeout{60};  // then the question is skipped

enum class Answer { yes, no, skip, no_answer };

class Person {
public:
    // Reads answers from `in_fd` and writes to standard output.
    explicit Person(std::chrono::milliseconds answer_timeout = kAnswerTimeout, int in_fd = 0);
    std::chrono::milliseconds answer_timeout() const { return timeout_; }

    // One or more lines for the person, printed at once.
    void say(const std::string& text) const;
    // Asks until the person answers y(es), n(o) or s(kip); Enter alone or anything else
    // asks again. Nothing within the timeout (counted afresh after each repeat), or the
    // terminal closing, gives no_answer.
    Answer ask(const std::string& question) const;
    // Called before each question (the guided check gives the terminal the focus).
    void before_asking(std::function<void()> f) { before_asking_ = std::move(f); }

private:
    std::chrono::milliseconds timeout_;
    int in_fd_;
    std::function<void()> before_asking_;
};

// Whether standard input is a terminal: someone may be there to answer.
bool at_a_terminal();

// "yes", "no", "skip", "no answer" for the report.
std::string answer_word(Answer a);

}  // namespace kit_check
