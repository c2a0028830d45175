// The call log that the preload libraries (the probe, and the benchmark's shim for its
// peers) write: one line per call, "<monotonic microseconds> <call> <arguments>", to
// the file named by KIT_PROBE_LOG, nothing at all when that is unset. Header-only: each
// preload library is one translation unit.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace kit_call_log {

inline int log_fd()
{
    static const int fd = [] {
        const char* path = std::getenv("KIT_PROBE_LOG");
        return path && *path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }();
    return fd;
}

// CLOCK_MONOTONIC, the clock of std::chrono::steady_clock in kit-check.
inline long long now_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// One line, one write, so lines from different threads never mix. A printf format:
// the compiler checks each call's format against its arguments.
inline void record(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void record(const char* format, ...)
{
    const int fd = log_fd();
    if (fd < 0) return;
    char line[256];
    int n = std::snprintf(line, sizeof line, "%lld ", now_us());
    std::va_list args;
    va_start(args, format);
    n += std::vsnprintf(line + n, sizeof line - static_cast<size_t>(n), format, args);
    va_end(args);
    if (n > static_cast<int>(sizeof line) - 2) n = static_cast<int>(sizeof line) - 2;
    line[n++] = '\n';
    (void)!write(fd, line, static_cast<size_t>(n));
}

// The next definition of `name` after the preload library's own. When the caller is a
// module loaded with RTLD_LOCAL (ALSA's PulseAudio plugin, say), its libraries are not
// in the global scope that RTLD_NEXT searches, so `library`, if given, is asked directly.
template <typename F>
F next(const char* name, const char* library = nullptr)
{
    void* f = dlsym(RTLD_NEXT, name);
    if (!f && library) {
        if (void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD)) f = dlsym(handle, name);
    }
    return reinterpret_cast<F>(f);
}

}  // namespace kit_call_log
