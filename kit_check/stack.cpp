#include "stack.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "child.h"

namespace kit_check {

namespace {

std::string base_name(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

bool starts_with(const std::string& s, const std::string& prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// The role of a mapped library in the stack; empty for one that is none of its parts.
std::string role_of(const std::string& file)
{
    const std::string name = base_name(file);
    if (name.find("_dri.so") != std::string::npos || starts_with(name, "libGLX_")) return "opengl_driver";
    if (starts_with(name, "libSDL-1.2.so") || starts_with(name, "libSDL2-2.0.so")) return "sdl";
    if (starts_with(name, "libpulse.so")) return "pulse_client";
    return "";
}

// The process at the other end of a connection to the Unix socket: 0 when there is none
// (nothing listens, or it is in another PID namespace).
pid_t peer_of(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return 0;
    std::copy(path.begin(), path.end(), addr.sun_path);
    if (path[0] == '@') addr.sun_path[0] = '\0';  // abstract
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (path[0] == '@' ? 0 : 1));
    pid_t pid = 0;
    ucred cred{};
    socklen_t cred_size = sizeof cred;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), size) == 0 &&
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_size) == 0)
        pid = cred.pid;
    close(fd);
    return pid;
}

// The executable of process `pid`; empty when this user may not see it.
std::string executable_of(pid_t pid)
{
    char buf[4096];
    const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf);
    return n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The file as dpkg may have recorded it on a merged /usr: /usr/lib/x.so as /lib/x.so and
// the other way round; empty for a file outside those folders.
std::string other_spelling(const std::string& file)
{
    for (const char* dir : {"/lib/", "/lib32/", "/lib64/", "/libx32/", "/bin/", "/sbin/"}) {
        if (starts_with(file, std::string("/usr") + dir)) return file.substr(4);
        if (starts_with(file, dir)) return "/usr" + file;
    }
    return "";
}

// dpkg-query -S's lines, "PACKAGE[, PACKAGE...]: FILE": the first package of each file.
// (Its other lines, "diversion by ...", say which package diverted a file.)
std::map<std::string, std::string> owners(const std::string& out)
{
    std::map<std::string, std::string> by_file;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (starts_with(line, "diversion by ")) continue;
        const auto colon = line.find(": /");
        if (colon == std::string::npos) continue;
        const std::string packages = line.substr(0, colon);
        by_file.emplace(line.substr(colon + 2), packages.substr(0, packages.find(',')));
    }
    return by_file;
}

// dpkg-query -W's lines in our format, "PACKAGE\tVERSION", by package.
std::map<std::string, std::string> versions(const std::string& out)
{
    std::map<std::string, std::string> by_package;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos && tab + 1 < line.size()) by_package.emplace(line.substr(0, tab), line.substr(tab + 1));
    }
    return by_package;
}

kit::RunResult dpkg_query(std::vector<std::string> args)
{
    kit::ChildOptions o;
    o.argv = {"dpkg-query"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.c_locale = true;
    o.hard_timeout = std::chrono::seconds(20);
    return kit::run(o);
}

}  // namespace

std::vector<StackPart> mapped_parts(const std::vector<std::string>& mapped)
{
    std::vector<StackPart> parts;
    std::set<std::string> seen;
    for (const auto& file : mapped) {
        const std::string role = role_of(file);
        if (!role.empty() && seen.insert(file).second) parts.push_back({role, file, "", "", ""});
    }
    return parts;
}

StackPart server_part(const std::string& role, const std::string& path)
{
    StackPart part{role, "", "", "", ""};
    const pid_t pid = peer_of(path);
    if (pid <= 0) {
        part.why = "no process of this machine's that kit-check can see answers at " + path;
        return part;
    }
    part.file = executable_of(pid);
    if (part.file.empty()) part.why = "the server's process (" + std::to_string(pid) + ") is not visible to this user";
    return part;
}

StackPart x_server_part(const std::string& display)
{
    const auto colon = display.rfind(':');
    const std::string host = colon == std::string::npos ? "" : display.substr(0, colon);
    if (colon == std::string::npos || !(host.empty() || host == "unix"))
        return {"x_server", "", "", "", "the X server of " + display + " is not on this machine"};
    const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
    const std::string socket = "/tmp/.X11-unix/X" + number;
    StackPart part = server_part("x_server", "@" + socket);  // Xorg, Xvfb and Xwayland listen on both
    return part.file.empty() && part.why.find("no process") == 0 ? server_part("x_server", socket) : part;
}

StackPart sound_server_part(const std::string& server)
{
    std::string address = server;
    if (address == "default" || address.empty()) {
        const char* env = std::getenv("PULSE_SERVER");
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        address = env && *env ? env : runtime && *runtime ? std::string("unix:") + runtime + "/pulse/native" : "";
    }
    if (!address.empty() && address[0] == '{') address = address.substr(std::min(address.size(), address.find('}') + 1));
    if (starts_with(address, "unix:")) address = address.substr(5);
    std::error_code ec;
    if (!std::filesystem::exists(address, ec)) address = address.substr(0, address.find(' '));  // the first of a list
    if (address.empty() || address[0] != '/')
        return {"sound_server", "", "", "", "the sound server at " + (address.empty() ? server : address) + " is not reached through a file of this machine"};
    return server_part("sound_server", address);
}

Stack stack_of(std::vector<StackPart> parts)
{
    Stack st;
    utsname u{};
    if (uname(&u) == 0) {
        st.kernel_release = u.release;
        st.kernel_version = u.version;
    }
    std::vector<std::string> files;
    for (const auto& p : parts) {
        if (p.file.empty()) continue;
        files.push_back(p.file);
        const std::string other = other_spelling(p.file);
        if (!other.empty()) files.push_back(other);
    }
    if (!files.empty()) {
        files.insert(files.begin(), "-S");
        // Exits 1 when a file is no package's, and names it on standard error in the
        // user's language: the files found are on standard output all the same.
        const kit::RunResult s = dpkg_query(files);
        if (s.status.code == 127 && s.out.empty()) {
            st.packages_error = "dpkg-query is not on this machine: it does not keep Debian's package database";
        } else if (s.status.code != 0 && s.status.code != 1) {
            st.packages_error = "dpkg-query -S " + s.status.describe();
        } else {
            const auto by_file = owners(s.out);
            std::vector<std::string> packages = {"-W", "-f", "${binary:Package}\\t${Version}\\n"};
            for (auto& p : parts) {
                if (p.file.empty()) continue;
                auto found = by_file.find(p.file);
                if (found == by_file.end()) found = by_file.find(other_spelling(p.file));
                if (found == by_file.end()) continue;
                p.package = found->second;
                if (std::find(packages.begin(), packages.end(), p.package) == packages.end()) packages.push_back(p.package);
            }
            const kit::RunResult w = packages.size() > 3 ? dpkg_query(packages) : kit::RunResult{};
            const auto by_package = versions(w.out);
            for (auto& p : parts) {
                if (p.package.empty()) continue;
                auto v = by_package.find(p.package);
                // ${binary:Package} carries the architecture only for a package of several
                if (v == by_package.end()) v = by_package.find(p.package.substr(0, p.package.find(':')));
                if (v != by_package.end()) p.version = v->second;
                else p.why = "dpkg-query -W gave no version of " + p.package;
            }
        }
    }
    for (auto& p : parts)
        if (!p.file.empty() && p.package.empty())
            p.why = !st.packages_error.empty() ? "not looked up: " + st.packages_error : "not from a package";
    st.parts = std::move(parts);
    return st;
}

}  // namespace kit_check
