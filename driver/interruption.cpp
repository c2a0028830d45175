#include "interruption.h"

#include "child.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <exception>

namespace kit {

namespace {

std::atomic<int> g_signal{0};
std::atomic<bool> g_active{false};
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
        for (;;) {
            int sig = 0;
            if (sigwait(&s, &sig) != 0) continue;
            if (!g_active) continue;
            int none = 0;
            // The second signal: at once, and with every child's process group, so
            // that no helper of theirs is left (the children themselves were started
            // to die with the thread that started them, PR_SET_PDEATHSIG).
            if (!g_signal.compare_exchange_strong(none, sig)) {
                kill_running_children();
                _exit(128 + sig);
            }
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
