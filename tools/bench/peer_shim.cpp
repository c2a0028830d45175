// A preload library for the benchmark's peers (glxgears, paplay, aplay), so they can be
// measured the way the probe measures the kit's programs: it writes one line per call,
// "<monotonic microseconds> <call> <arguments>", to the file named by KIT_PROBE_LOG, and
// passes every call on unchanged. With KIT_SHIM_SWAP_SLEEP_MS set it also sleeps that
// many milliseconds after each glXSwapBuffers, giving glxgears the same per-frame sleep
// as the kit's frame loop. The peers' libraries are reached through dlsym, so the shim
// needs none of their headers.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "call_log.h"

namespace {

long swap_sleep_ms()
{
    static const long ms = [] {
        const char* value = std::getenv("KIT_SHIM_SWAP_SLEEP_MS");
        return value && *value ? std::strtol(value, nullptr, 10) : 0L;
    }();
    return ms;
}

using kit_call_log::next;
using kit_call_log::record;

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
