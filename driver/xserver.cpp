#include "xserver.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

#include <algorithm>

#include "interruption.h"

namespace kit {

XServer::XServer(int width, int height, int depth, const std::vector<std::string>& options)
{
    // The write end goes to Xvfb as file descriptor 3 through a shell redirection (bash:
    // dash takes only one-digit descriptors, and a busy process has more than ten open);
    // -noreset keeps the server from dropping clients when the last one disconnects.
    const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    std::string more;
    for (const auto& option : options) {
        if (option.find_first_not_of("+-_.=:,/abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") !=
            std::string::npos)
            throw std::invalid_argument("not a plain Xvfb option word: " + option);
        more += " " + option;
    }
    start("exec Xvfb -displayfd 3 -screen 0 " + geometry + " +extension GLX +extension XTEST -nolisten tcp -noreset" +
              more,
          {}, "Xvfb", "xvfb");
}

XServer::XServer(const std::string& host, const std::vector<std::pair<int, int>>& monitors)
{
    std::string screens;
    for (const auto& [width, height] : monitors) screens += " -screen " + std::to_string(width) + "x" + std::to_string(height);
    start("exec Xephyr -displayfd 3 +xinerama" + screens + " -no-host-grab +extension GLX +extension XTEST -nolisten tcp -noreset",
          {{"DISPLAY", host}}, "Xephyr", "xserver-xephyr");
}

void XServer::start(const std::string& command, const std::map<std::string, std::string>& env, const std::string& what,
                    const std::string& package)
{
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error(std::string("pipe: ") + strerror(errno));
    ChildOptions o;
    o.argv = {"bash", "-c", command + " 3>&" + std::to_string(fds[1])};
    o.set_env = env;
    o.hard_timeout = std::chrono::hours(4);
    server_ = std::make_unique<Child>(o);
    close(fds[1]);

    std::string number;
    const auto deadline = Clock::now() + 20s;
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0) break;
        if (interrupted_by()) {
            close(fds[0]);
            interruption_point();
        }
        const int ready = poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 50)));
        if (ready == 0) continue;
        if (ready < 0) break;
        char c;
        if (read(fds[0], &c, 1) != 1) break;
        number += c;
    }
    close(fds[0]);
    if (number.empty() || number.back() != '\n')
        throw std::runtime_error(what + " did not report a display within 20 s (is the " + package + " package installed?): " +
                                 server_->stderr_text());
    number.pop_back();
    display_ = ":" + number;
}

XServer::~XServer()
{
    server_->signal(SIGTERM);
    if (!server_->wait_exit(3s, false)) kill_and_clean_up();
}

void XServer::kill()
{
    kill_and_clean_up();
}

// A server that is killed leaves its lock file, naming its dead process, and its socket.
// Xvfb takes over such a stale lock, but two servers starting at once can both take over
// the same one and then share a display number, each reached by some of the clients; so
// the files are removed here, once the server is gone, if the lock is still its own.
void XServer::kill_and_clean_up()
{
    const pid_t pid = server_->pid();
    server_->kill_now();
    const std::string number = display_.substr(1);
    const std::string lock = "/tmp/.X" + number + "-lock";
    std::string owner;
    try {
        owner = read_file(lock);
    } catch (const std::exception&) {
        return;
    }
    if (std::atol(owner.c_str()) != pid) return;
    unlink(lock.c_str());
    unlink(("/tmp/.X11-unix/X" + number).c_str());
}

}  // namespace kit
