/*
 * Puts questions on standard output and reads the replies from a descriptor, one line at a time
 * and against a deadline. Each prompt hands over to the line reader, which returns either a
 * cleaned-up line or nothing at all; an empty line and no line are different results, the first
 * repeating the prompt and the second ending the question. Before the first prompt the caller's
 * hook runs and pending terminal input is dropped, in that order.
 */
#include "ask.h"

#include "interruption.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <optional>

namespace kit_check {

namespace {

// The line read, lowercased and trimmed; nothing when the time ran out or input ended.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        kit::interruption_point();
        // Waits in slices of at most 50 ms, so the interruption point above is reached regularly
        // while nobody types. With 60000 ms left it waits 50, with 20 left it waits 20.
        const int r = poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 50)));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) continue;
        if (r < 0) return std::nullopt;
        char c = 0;
        // Takes a single byte per read, so nothing after the line's end is consumed and lost with
        // this call's buffer.
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;  // the terminal went away
        if (c == '\n' || c == '\r') break;
        line += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    // For " yes " first is 1 and the last non-blank is at 3, so the length is 3 - 1 + 1 = 3 and
    // "yes" remains.
    return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

}  // namespace

Person::Person(std::chrono::milliseconds answer_timeout, int in_fd) : timeout_(answer_timeout), in_fd_(in_fd) {}

void Person::say(const std::string& text) const
{
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

Answer Person::ask(const std::string& question) const
{
    if (before_asking_) before_asking_();
    // Keys pressed before the question (a space bar meant for a window) are no answer to it.
    if (isatty(in_fd_)) tcflush(in_fd_, TCIFLUSH);
    for (;;) {
        std::printf("%s [y/n/s] ", question.c_str());
        std::fflush(stdout);
        const auto line = read_line(in_fd_, timeout_);
        if (!line) {
            std::printf("\n(no answer within %lld s: skipped)\n", static_cast<long long>(timeout_.count() / 1000));
            std::fflush(stdout);
            return Answer::no_answer;
        }
        if (*line == "y" || *line == "yes") return Answer::yes;
        if (*line == "n" || *line == "no") return Answer::no;
        if (*line == "s" || *line == "skip") return Answer::skip;
        if (!line->empty()) std::printf("Please answer y (yes), n (no) or s (skip).\n");
    }
}

bool at_a_terminal()
{
    return isatty(0) == 1;
}

std::string answer_word(Answer a)
{
    switch (a) {
    case Answer::yes: return "yes";
    case Answer::no: return "no";
    case Answer::skip: return "skip";
    case Answer::no_answer: break;
    }
    return "no answer";
}

}  // namespace kit_check
