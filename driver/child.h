// A kit program (or any helper command) run as a child process: its own working
// directory and environment, its standard error captured with timestamps, and a hard
// deadline after which it is killed. The child runs in its own process group, which
// is killed when the Child object goes away, so nothing it starts outlives it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace kit {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct ChildOptions {
    std::vector<std::string> argv;
    std::string cwd;                                 // empty: the caller's own
    std::map<std::string, std::string> set_env;      // added to (or replacing in) the environment
    std::vector<std::string> unset_env;              // removed from the environment
    std::chrono::milliseconds hard_timeout = 60s;    // killed with SIGKILL after this
    bool capture_stdout = false;                     // otherwise stdout goes to /dev/null
    // A tool whose output is read (pactl, ldd, ...): LC_ALL=C for this child alone, so
    // its words, and the numbers and dates it prints, do not change with the user's
    // language. The kit's programs keep the user's locale.
    bool c_locale = false;
    // Standard input, output and error on a new pseudo-terminal, the child's controlling
    // terminal in a session of its own, as when a person starts it from a terminal
    // window: what it writes there is read as its standard output (echoed typing
    // included), and type() writes to it as keys typed.
    bool terminal = false;
};

// What the kernel accounted to a child that has ended (wait4's rusage).
struct Usage {
    double user_s = 0;        // CPU time in user mode, all threads
    double system_s = 0;      // CPU time in the kernel on its behalf
    long max_rss_kb = 0;      // peak resident set size
    double cpu_s() const { return user_s + system_s; }
};

// The way a child ended: an exit status, or the signal that killed it.
struct ExitStatus {
    int code = -1;       // exit status, or -1 when killed by a signal
    int signal = 0;      // the signal, or 0
    bool timed_out = false;  // killed by the hard deadline
    Usage usage;         // the child's own accounting, read when it was reaped
    Clock::time_point ended_at{};  // when it was reaped (within a few milliseconds of its exit)
    std::string describe() const;
};

class Child {
public:
    explicit Child(ChildOptions options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    Clock::time_point started_at() const { return started_; }

    // Everything written to standard error so far.
    std::string stderr_text() const;
    std::string stdout_text() const;
    // Waits until standard error contains `needle`; returns the time it was read, or
    // nothing if the deadline passed (or the child ended) first.
    std::optional<Clock::time_point> wait_for_stderr(const std::string& needle,
                                                      std::chrono::milliseconds timeout);
    // With `terminal`: types text on the child's terminal. Waits until what it wrote
    // there from `from` on holds `needle`; returns the position just after it.
    void type(const std::string& text);
    std::optional<size_t> wait_for_stdout(const std::string& needle, std::chrono::milliseconds timeout, size_t from = 0);
    // Waits for the child to end; nothing if it is still running after `timeout`. This
    // and the other waits throw Interrupted when the run is cut short (interruption.h).
    std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout);
    // Not `interruptible`: never throws Interrupted (for destructors, which end servers
    // on the way out of a run cut short, too).
    std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout, bool interruptible);
    bool running();
    // CPU time (user and system, all threads) the running child has used so far, read
    // from its process CPU clock (nanosecond resolution); nothing once it has ended.
    std::optional<std::chrono::nanoseconds> cpu_time();
    // Sends a signal to the child's process group.
    void signal(int sig);
    // Kills the process group and reaps the child.
    ExitStatus kill_now();

private:
    void reader(int fd, std::string& sink);
    void reap_blocking();

    ChildOptions options_;
    pid_t pid_ = -1;
    int terminal_ = -1;  // the pseudo-terminal's master side
    Clock::time_point started_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string stderr_;
    std::string stdout_;
    std::optional<ExitStatus> exit_;
    std::thread stderr_thread_;
    std::thread stdout_thread_;
    std::thread waiter_;
};

// Runs a command to its end (with a deadline) and returns its status and output.
struct RunResult {
    ExitStatus status;
    std::string out;
    std::string err;
};
RunResult run(ChildOptions options);
RunResult run(std::vector<std::string> argv, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A fresh private directory under the system's temporary folder, removed with the object.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "kit");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Small file helpers.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);

// The last `bytes` of a process's output, for an error message.
std::string tail_of(const std::string& text, size_t bytes = 4000);
// Whether a program of this name is in one of PATH's folders.
bool on_path(const std::string& program);
// Whether a server listens on the Unix socket at `path`.
bool accepts_connections(const std::string& path);

}  // namespace kit
