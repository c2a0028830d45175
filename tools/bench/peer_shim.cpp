// A preload library for the benchmark's peers (glxgears, paplay, aplay), so they can be
// measured the way the probe measures the kit's programs: it writes one line per call,
// "<monotonic microseconds> <call> <arguments>", to the file named by KIT_PROBE_LOG, and
// passes every call on unchanged. With KIT_SHIM_SWAP_SLEEP_MS set it also sleeps that
// many milliseconds after each glXSwapBuffers, giving glxgears the same per-frame sleep
// as the kit's frame loop. The peers' libraries are reached through dlsym, so the shim
// needs none of their headers.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

int log_fd()
{
    static const int fd = [] {
        const char* path = std::getenv("KIT_PROBE_LOG");
        return path && *path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }();
    return fd;
}

long swap_sleep_ms()
{
    static const long ms = [] {
        const char* value = std::getenv("KIT_SHIM_SWAP_SLEEP_MS");
        return value && *value ? std::strtol(value, nullptr, 10) : 0L;
    }();
    return ms;
}

long long now_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// One line, one write, so lines from different threads never mix.
template <typename... Args>
void record(const char* format, Args... args)
{
    const int fd = log_fd();
    if (fd < 0) return;
    char line[160];
    int n = std::snprintf(line, sizeof line, "%lld ", now_us());
    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), format, args...);
    if (n > static_cast<int>(sizeof line) - 2) n = static_cast<int>(sizeof line) - 2;
    line[n++] = '\n';
    (void)!write(fd, line, static_cast<size_t>(n));
}

// The next definition of `name`; when the caller is a module loaded with RTLD_LOCAL
// (ALSA's PulseAudio plugin), its libraries are not in the global scope that RTLD_NEXT
// searches, so the library that defines it is asked directly.
template <typename F>
F next(const char* name, const char* library = nullptr)
{
    void* f = dlsym(RTLD_NEXT, name);
    if (!f && library) {
        if (void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD)) f = dlsym(handle, name);
    }
    return reinterpret_cast<F>(f);
}

}  // namespace

extern "C" {

// GLX: void glXSwapBuffers(Display*, GLXDrawable).
void glXSwapBuffers(void* display, unsigned long drawable)
{
    static const auto real = next<void (*)(void*, unsigned long)>("glXSwapBuffers");
    real(display, drawable);
    record("glXSwapBuffers");
    if (const long ms = swap_sleep_ms(); ms > 0) {
        timespec ts{ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&ts, &ts) != 0) {
        }
    }
}

// libpulse: int pa_stream_write(pa_stream*, const void*, size_t, pa_free_cb_t, int64_t,
// pa_seek_mode_t). paplay calls it directly, aplay through ALSA's PulseAudio plugin.
int pa_stream_write(void* stream, const void* data, size_t bytes, void (*free_cb)(void*), int64_t offset,
                    int seek)
{
    static const auto real =
        next<int (*)(void*, const void*, size_t, void (*)(void*), int64_t, int)>("pa_stream_write", "libpulse.so.0");
    record("pa_stream_write %zu", bytes);
    return real(stream, data, bytes, free_cb, offset, seek);
}

}  // extern "C"
