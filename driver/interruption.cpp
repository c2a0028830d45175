#include "interruption.h"

#include "leftovers.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <exception>

namespace kit {

namespace {

std::atomic<int> g_signal{0};
std::atomic<bool> g_active{false};
std::atomic<bool> g_ending{false};
std::thread::id g_interruptible;

sigset_t cut_short_signals()
{
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGHUP);
    return s;
}

}  // namespace

Interrupted::Interrupted(int sig) : std::runtime_error("interrupted by " + signal_name(sig)), signal(sig) {}

Interruption::Interruption()
{
    const sigset_t s = cut_short_signals();
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
    g_interruptible = std::this_thread::get_id();
    g_active = true;
    waiter_ = std::thread([s] {
        pid_t first_sender = 0;
        std::chrono::steady_clock::time_point first_at;
        for (;;) {
            siginfo_t info{};
            const int sig = sigwaitinfo(&s, &info);
            if (sig < 0 || !g_active) continue;
            const auto now = std::chrono::steady_clock::now();
            // The first signal sent again by the same process at once is the same
            // request: timeout(1) without --foreground signals kit-check and then its
            // whole process group, so kit-check gets its SIGTERM twice.
            if (sig == g_signal && info.si_code == SI_USER && info.si_pid == first_sender &&
                now - first_at < kSameSignalAgain)
                continue;
            int none = 0;
            if (g_signal.compare_exchange_strong(none, sig)) {
                first_sender = info.si_code == SI_USER ? info.si_pid : 0;
                first_at = now;
                continue;
            }
            // The second signal: at once, and with every child's process group, so
            // that no helper of theirs is left (the children themselves were started
            // to die with the thread that started them, PR_SET_PDEATHSIG), and with
            // the scratch and servers' folders, which no destructor will remove.
            g_ending = true;
            kill_running_children();
            remove_temp_dirs();
            _exit(128 + sig);
        }
    });
    waiter_.detach();  // it waits as long as the process lives
}

Interruption::~Interruption()
{
    g_active = false;
}

int interrupted_by()
{
    return g_active ? g_signal.load() : 0;
}

void interruption_point()
{
    const int sig = interrupted_by();
    if (sig && std::this_thread::get_id() == g_interruptible && std::uncaught_exceptions() == 0) throw Interrupted(sig);
}

void hold_if_ending()
{
    while (g_ending) std::this_thread::sleep_for(std::chrono::seconds(1));
}

std::string signal_name(int sig)
{
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(sig);
    }
}

}  // namespace kit
