// A preload library that records a kit program's calls into its media libraries, so
// kit-check can see what the screen cannot tell: the angle of each frame, when each frame
// was presented, each sleep, each screen update, each audio buffer handed to the
// device. Every call is passed on unchanged (unless it is asked to withhold the audio
// callback, below); the library only writes one line per call, "<monotonic
// microseconds> <call> <arguments>", to the file named by KIT_PROBE_LOG (nothing at all
// when that is unset).
#include <SDL.h>

#include <GL/gl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "call_log.h"

namespace {

using kit_call_log::next;
using kit_call_log::record;

using AudioCallback = void (*)(void*, Uint8*, int);
std::atomic<AudioCallback> program_callback{nullptr};
std::atomic<long> callback_calls{0};

// Whether the caller is the process's main thread (the program's own), not one the
// media library started (its audio thread, say).
bool on_main_thread()
{
    return gettid() == getpid();
}

// With KIT_PROBE_WITHHOLD_CALLBACK=1, the program's callback is never called: the device
// runs and takes what the library handed it, and the program sees a device that never
// asks for data.
void recording_callback(void* userdata, Uint8* stream, int len)
{
    static const bool withhold = [] {
        const char* v = std::getenv("KIT_PROBE_WITHHOLD_CALLBACK");
        return v && *v == '1';
    }();
    const long n = ++callback_calls;
    if (withhold) {
        record("audio_callback_withheld %ld %d", n, len);
        return;
    }
    record("audio_callback %ld %d", n, len);
    program_callback.load()(userdata, stream, len);
}

}  // namespace

extern "C" {

// Only the media library's own settings are recorded (what it was told, e.g. whether
// sdl12-compat's OpenGL scaling is on).
char* getenv(const char* name)
{
    static const auto real = next<char* (*)(const char*)>("getenv");
    char* value = real(name);
    if (std::strncmp(name, "SDL12COMPAT_", 12) == 0) record("getenv %s %s", name, value ? value : "(unset)");
    return value;
}

// Under the leak checker, libraries the media library loads for a while and unloads
// again stay mapped, so that the leaks they leave are reported with their own names.
int dlclose(void* handle)
{
    static const auto real = next<int (*)(void*)>("dlclose");
    static const bool keep = [] {
        const char* v = std::getenv("KIT_PROBE_KEEP_LIBRARIES");
        return v && *v == '1';
    }();
    return keep ? 0 : real(handle);
}

void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z)
{
    static const auto real = next<void (*)(GLfloat, GLfloat, GLfloat, GLfloat)>("glRotatef");
    record("glRotatef %.9g %g %g %g", static_cast<double>(angle), static_cast<double>(x),
           static_cast<double>(y), static_cast<double>(z));
    real(angle, x, y, z);
}

void SDL_GL_SwapBuffers(void)
{
    static const auto real = next<void (*)(void)>("SDL_GL_SwapBuffers");
    real();
    record("SDL_GL_SwapBuffers");
}

// "SDL_Delay <ms>" for the program's own sleeps; the library's threads sleeping through
// the same call (the classic library's audio thread does) are marked "off_main".
void SDL_Delay(Uint32 ms)
{
    static const auto real = next<void (*)(Uint32)>("SDL_Delay");
    if (on_main_thread())
        record("SDL_Delay %u", ms);
    else
        record("SDL_Delay %u off_main", ms);
    real(ms);
}

void SDL_UpdateRect(SDL_Surface* screen, Sint32 x, Sint32 y, Uint32 w, Uint32 h)
{
    static const auto real = next<void (*)(SDL_Surface*, Sint32, Sint32, Uint32, Uint32)>("SDL_UpdateRect");
    // Recorded as the update begins: its pixels can reach the screen before the call
    // returns, never before it starts.
    record("SDL_UpdateRect %d %d %u %u", x, y, w, h);
    real(screen, x, y, w, h);
}

int SDL_FillRect(SDL_Surface* dst, SDL_Rect* rect, Uint32 colour)
{
    static const auto real = next<int (*)(SDL_Surface*, SDL_Rect*, Uint32)>("SDL_FillRect");
    if (rect)
        record("SDL_FillRect %d %d %u %u 0x%08x", rect->x, rect->y, rect->w, rect->h, colour);
    else
        record("SDL_FillRect all 0x%08x", colour);
    return real(dst, rect, colour);
}

// "SDL_AudioInit null" for no name, else the name's length and the name, so that an
// empty name shows as "SDL_AudioInit 0".
int SDL_AudioInit(const char* driver_name)
{
    static const auto real = next<int (*)(const char*)>("SDL_AudioInit");
    if (driver_name)
        record("SDL_AudioInit %zu %s", std::strlen(driver_name), driver_name);
    else
        record("SDL_AudioInit null");
    const int result = real(driver_name);
    record("SDL_AudioInit_result %d", result);
    return result;
}

int SDL_OpenAudio(SDL_AudioSpec* desired, SDL_AudioSpec* obtained)
{
    static const auto real = next<int (*)(SDL_AudioSpec*, SDL_AudioSpec*)>("SDL_OpenAudio");
    record("SDL_OpenAudio %d 0x%04x %d %d", desired->freq, desired->format, desired->channels, desired->samples);
    if (desired->callback) {
        program_callback = desired->callback;
        desired->callback = recording_callback;
    }
    const int result = real(desired, obtained);
    // What was granted: the desired record itself when no other was given.
    const SDL_AudioSpec* granted = obtained ? obtained : desired;
    if (result == 0)
        record("SDL_OpenAudio_result %d %d 0x%04x %d %d %u", result, granted->freq, granted->format,
               granted->channels, granted->samples, granted->size);
    else
        record("SDL_OpenAudio_result %d", result);
    return result;
}

void SDL_PauseAudio(int pause_on)
{
    static const auto real = next<void (*)(int)>("SDL_PauseAudio");
    record("SDL_PauseAudio %d", pause_on);
    real(pause_on);
}

void SDL_CloseAudio(void)
{
    static const auto real = next<void (*)(void)>("SDL_CloseAudio");
    record("SDL_CloseAudio");
    real();
}

// With KIT_PROBE_EVENTS=1, every event the program takes from the queue:
// "event <type> <key symbol>" for keys, "event <type> <button> <x> <y>" for buttons,
// "event <type>" for the rest. Off by default: a flood of input would swamp the log.
int SDL_PollEvent(SDL_Event* event)
{
    static const auto real = next<int (*)(SDL_Event*)>("SDL_PollEvent");
    static const bool on = [] {
        const char* v = std::getenv("KIT_PROBE_EVENTS");
        return v && *v == '1';
    }();
    const int got = real(event);
    if (!on || !got || !event) return got;
    switch (event->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        record("event %d %d", event->type, static_cast<int>(event->key.keysym.sym));
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        record("event %d %d %d %d", event->type, event->button.button, event->button.x, event->button.y);
        break;
    default:
        record("event %d", event->type);
        break;
    }
    return got;
}

void SDL_Quit(void)
{
    static const auto real = next<void (*)(void)>("SDL_Quit");
    record("SDL_Quit");
    real();
}

}  // extern "C"
