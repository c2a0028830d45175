// A run that a person cuts short (Ctrl-C, SIGTERM, SIGHUP when the terminal or the SSH
// connection closes): while an Interruption lives, the first of those signals makes the
// thread that made it throw Interrupted at its next wait (every wait of the driver is
// such a point), so what it started ends with its objects and it can say what it had
// done; a second signal ends the process at once, its children and their helpers with it.
// The first signal sent again by the same process within kSameSignalAgain is not a second
// one (timeout(1) sends its SIGTERM twice).
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace kit {

constexpr std::chrono::milliseconds kSameSignalAgain{200};

struct Interrupted : std::runtime_error {
    explicit Interrupted(int sig);
    int signal;
};

class Interruption {
public:
    // Make it first in main, before any other thread: it blocks the three signals in the
    // threads to come and waits for them in a thread of its own.
    Interruption();
    ~Interruption();
    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;

private:
    std::thread waiter_;
};

// The first signal that arrived while an Interruption lives, or 0.
int interrupted_by();
// Throws Interrupted on the interruptible thread once a signal has arrived (never while
// an exception is already unwinding it); nothing on any other thread, or without an
// Interruption.
void interruption_point();
// The second signal ends the process from the thread that took it, after ending every
// child and removing the scratch folders; a thread about to write what the first signal
// asked for (a child it waited for has just been killed) waits here for that end
// instead of writing.
void hold_if_ending();
// "SIGINT" and the like.
std::string signal_name(int sig);

}  // namespace kit
