#include "child.h"

#include "interruption.h"
#include "leftovers.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kit {

std::string ExitStatus::describe() const
{
    if (timed_out) return "killed after its hard deadline";
    if (signal) return std::string("killed by signal ") + std::to_string(signal) + " (" + strsignal(signal) + ")";
    return "exit status " + std::to_string(code);
}

namespace {

std::vector<std::string> make_environment(const ChildOptions& o)
{
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& name : o.unset_env) env.erase(name);
    for (const auto& [name, value] : o.set_env) env[name] = value;
    if (o.c_locale) {
        env["LC_ALL"] = "C";
        env.erase("LANGUAGE");  // (GNU gettext's list of languages, ignored in the C locale anyway)
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

// Waits on `changed` for a slice at most, so that a run cut short by a signal throws at
// the next (interruption_point); false once `deadline` has passed. The caller looks again
// at what it waits for after every return: a notification that comes as a slice ends is
// reported as the slice's timeout, and waiting on past it waited for good (seen: a
// benchmark stuck in wait_exit with its child long reaped).
bool wait_changed(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, Clock::time_point deadline)
{
    constexpr auto kSlice = 20ms;
    interruption_point();
    const auto now = Clock::now();
    if (now >= deadline) return false;
    changed.wait_until(lock, std::min(deadline, now + kSlice));
    return true;
}

// In a forked child that cannot start: "kit-check: cannot WHAT NAME: REASON" on its
// standard error, then status 127. Only async-signal-safe work: the line is put
// together in a buffer on the stack and written at once.
[[noreturn]] void say_cannot_start(const char* what, const char* name, int error)
{
    const char* reason = strerrordesc_np(error);
    const char* const parts[] = {"kit-check: cannot ", what, " ", name, ": ", reason ? reason : "unknown error"};
    char line[1024];
    size_t n = 0;
    for (const char* part : parts)
        for (const char* c = part; *c && n < sizeof line - 1; ++c) line[n++] = *c;
    line[n++] = '\n';
    (void)!write(2, line, n);
    _exit(127);
}

}  // namespace

Child::Child(ChildOptions options) : options_(std::move(options))
{
    if (options_.argv.empty()) throw std::invalid_argument("Child: empty argv");
    int err_pipe[2];
    int out_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + strerror(errno));

    // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
    const auto env_strings = make_environment(options_);
    std::vector<char*> envp;
    for (const auto& s : env_strings) envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const auto& s : options_.argv) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int terminal_side = -1;
    if (options_.terminal) {
        winsize size{};
        size.ws_col = 100;
        size.ws_row = 40;
        if (openpty(&terminal_, &terminal_side, nullptr, nullptr, &size) != 0)
            throw std::runtime_error(std::string("openpty: ") + strerror(errno));
        fcntl(terminal_, F_SETFD, FD_CLOEXEC);
        fcntl(terminal_side, F_SETFD, FD_CLOEXEC);
    }

    started_ = Clock::now();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + strerror(errno));
    if (pid_ == 0) {
        if (terminal_side >= 0) {
            setsid();  // a session and process group of its own, the terminal its controlling one
            ioctl(terminal_side, TIOCSCTTY, 0);
        } else {
            setpgid(0, 0);
        }
        // Signals blocked here (kit-check waits for SIGINT, SIGTERM and SIGHUP in a thread
        // of its own) are not the child's: parec ends on SIGINT, Xvfb on SIGTERM.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        if (terminal_side >= 0) {
            dup2(terminal_side, 0);
            dup2(terminal_side, 1);
            dup2(terminal_side, 2);
        } else {
            dup2(devnull, 0);
            dup2(err_pipe[1], 2);
            dup2(options_.capture_stdout ? out_pipe[1] : devnull, 1);
        }
        if (!options_.cwd.empty() && chdir(options_.cwd.c_str()) != 0)
            say_cannot_start("enter the working directory", options_.cwd.c_str(), errno);
        execvpe(argv[0], argv.data(), envp.data());
        say_cannot_start("execute", argv[0], errno);
    }
    if (terminal_side >= 0) {
        close(terminal_side);
        close(out_pipe[0]);
        out_pipe[0] = dup(terminal_);  // the reader closes its own
    } else {
        setpgid(pid_, pid_);  // (the child's setsid does it on a terminal)
    }
    note_child_group(pid_);
    close(devnull);
    close(err_pipe[1]);
    close(out_pipe[1]);
    stderr_thread_ = std::thread([this, fd = err_pipe[0]] { reader(fd, stderr_); });
    stdout_thread_ = std::thread([this, fd = out_pipe[0]] { reader(fd, stdout_); });
    waiter_ = std::thread([this] { reap_blocking(); });
}

Child::~Child()
{
    kill_now();
    if (waiter_.joinable()) waiter_.join();
    if (stderr_thread_.joinable()) stderr_thread_.join();
    if (stdout_thread_.joinable()) stdout_thread_.join();
    if (terminal_ >= 0) close(terminal_);
}

void Child::type(const std::string& text)
{
    if (terminal_ < 0) throw std::logic_error("Child::type: the child has no terminal");
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(terminal_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error(std::string("typing on the terminal: ") + strerror(errno));
        done += static_cast<size_t>(n);
    }
}

std::optional<size_t> Child::wait_for_stdout(const std::string& needle, std::chrono::milliseconds timeout, size_t from)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto at = stdout_.find(needle, from);
        if (at != std::string::npos) return at + needle.size();
        if (exit_ && changed_.wait_for(lock, 50ms) == std::cv_status::timeout) return std::nullopt;
        if (!exit_ && !wait_changed(changed_, lock, deadline)) {
            const auto last = stdout_.find(needle, from);
            return last == std::string::npos ? std::nullopt : std::optional(last + needle.size());
        }
    }
}

void Child::reader(int fd, std::string& sink)
{
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        sink.append(buf, static_cast<size_t>(n));
        changed_.notify_all();
    }
    close(fd);
}

// Waits for the child with the hard deadline; the only place that reaps it.
void Child::reap_blocking()
{
    const auto deadline = started_ + options_.hard_timeout;
    bool timed_out = false;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t r = wait4(pid_, &status, WNOHANG, &usage);
        if (r == pid_) break;
        if (r < 0 && errno != EINTR) { status = 0; break; }
        if (!timed_out && Clock::now() > deadline) {
            timed_out = true;
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
        }
        std::this_thread::sleep_for(2ms);
    }
    // The rest of the group (helpers the program started) goes with it.
    ::kill(-pid_, SIGKILL);
    forget_child_group(pid_);
    ExitStatus e;
    e.ended_at = Clock::now();
    e.timed_out = timed_out;
    e.usage.user_s = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
    e.usage.system_s = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
    e.usage.max_rss_kb = usage.ru_maxrss;
    if (WIFEXITED(status)) e.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
    std::lock_guard<std::mutex> lock(mutex_);
    exit_ = e;
    changed_.notify_all();
}

std::string Child::stderr_text() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stderr_;
}

std::string Child::stdout_text() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stdout_;
}

std::optional<Clock::time_point> Child::wait_for_stderr(const std::string& needle,
                                                         std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (stderr_.find(needle) != std::string::npos) return Clock::now();
        if (exit_) {
            // The pipe may still hold the last lines: give the reader a moment.
            if (changed_.wait_for(lock, 50ms) == std::cv_status::timeout &&
                stderr_.find(needle) == std::string::npos)
                return std::nullopt;
            continue;
        }
        if (!wait_changed(changed_, lock, deadline))
            return stderr_.find(needle) != std::string::npos ? std::optional(Clock::now()) : std::nullopt;
    }
}

std::optional<ExitStatus> Child::wait_exit(std::chrono::milliseconds timeout)
{
    return wait_exit(timeout, true);
}

std::optional<ExitStatus> Child::wait_exit(std::chrono::milliseconds timeout, bool interruptible)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = Clock::now() + timeout;
    while (!exit_) {
        if (interruptible ? !wait_changed(changed_, lock, deadline)
                          : changed_.wait_until(lock, deadline) == std::cv_status::timeout && !exit_)
            return std::nullopt;
    }
    const ExitStatus e = *exit_;
    lock.unlock();
    // Let the readers collect what the child wrote last.
    if (stderr_thread_.joinable()) stderr_thread_.join();
    if (stdout_thread_.joinable()) stdout_thread_.join();
    return e;
}

bool Child::running()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !exit_.has_value();
}

std::optional<std::chrono::nanoseconds> Child::cpu_time()
{
    // Once the child has been reaped its pid may belong to another process: read nothing then.
    std::lock_guard<std::mutex> lock(mutex_);
    if (exit_) return std::nullopt;
    clockid_t clock;
    timespec ts;
    if (clock_getcpuclockid(pid_, &clock) != 0 || clock_gettime(clock, &ts) != 0) return std::nullopt;
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void Child::signal(int sig)
{
    if (running()) ::kill(-pid_, sig);
}

ExitStatus Child::kill_now()
{
    if (running()) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
    }
    return *wait_exit(std::chrono::hours(1), false);  // (the way out of a run cut short, too)
}

RunResult run(ChildOptions options)
{
    options.capture_stdout = true;
    Child child(std::move(options));
    const ExitStatus status = *child.wait_exit(std::chrono::hours(24));  // the hard deadline ends it
    return {status, child.stdout_text(), child.stderr_text()};
}

RunResult run(std::vector<std::string> argv, std::chrono::milliseconds timeout)
{
    ChildOptions o;
    o.argv = std::move(argv);
    o.hard_timeout = timeout;
    return run(std::move(o));
}

TempDir::TempDir(const std::string& prefix)
{
    const char* given = std::getenv("TMPDIR");
    const bool from_env = given && *given;
    const std::string base = from_env ? given : "/tmp";
    std::string templ = base + "/" + prefix + ".XXXXXX";
    // Said so that a person knows which folder and what to do: a TMPDIR left over from
    // another session names a folder that may be gone.
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("cannot make a scratch folder in " + base + (from_env ? " (TMPDIR)" : "") + ": " +
                                 strerror(errno) +
                                 (from_env ? "; make that folder, or set TMPDIR to a folder you may write in (or unset it for /tmp)"
                                           : "; /tmp must be a folder you may write in, or set TMPDIR to one"));
    path_ = templ;
    note_temp_dir(path_);
}

TempDir::~TempDir()
{
    forget_temp_dir(path_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string tail_of(const std::string& text, size_t bytes)
{
    return text.size() <= bytes ? text : "..." + text.substr(text.size() - bytes);
}

bool on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

bool accepts_connections(const std::string& path)
{
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace kit
