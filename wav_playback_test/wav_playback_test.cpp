// WAV playback test: opens a small window, brings up the audio device (the driver named
// by SDL_AUDIO_DRIVER, or the library's default), loads "music_game.wav" from the working
// directory, converts it to the format the device granted and plays it once, printing a
// "." per audio buffer. The person listens; closing the window does not stop the test.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "playback.h"
#include "sound_data.h"

namespace {

constexpr int         kWindowWidth       = 128;               // pixels
constexpr int         kWindowHeight      = 128;               // pixels
constexpr int         kWindowBpp         = 32;                // bits per pixel
constexpr int         kRequestedFreq     = 22050;             // Hz
constexpr Uint16      kRequestedFormat   = AUDIO_S16MSB;      // signed 16-bit, big-endian
constexpr Uint8       kRequestedChannels = 1;                 // mono
constexpr Uint16      kBufferSamples     = 4096;              // sample frames per device buffer
constexpr Uint32      kIdleSleepMs       = 10;                // ms slept per pass of the wait
constexpr Uint32      kPlayOutBuffers    = 2;                 // device buffers played out after the data
constexpr Uint32      kStuckPasses       = 500;               // passes (>= 5 s) with no buffer taken: stuck
constexpr Uint32      kCloseBoundMs      = 2000;              // ms a failed device's close may take
constexpr int         kDriverNameSize    = 512;               // bytes for the driver's name
constexpr const char* kWavFile           = "music_game.wav";  // read from the working directory

// Exit statuses; those of preparing the sound data (1, 2, 5) are in sound_data.h.
constexpr int kStatusOk              = 0;
constexpr int kStatusNamedDriver     = 4;
constexpr int kStatusDeviceStopped   = 6;  // the device stopped before the end of playback

// Brings up the audio subsystem with the named driver, or the default one when name is
// null. Returns the status to end with, or kStatusOk.
int start_audio(const char* name)
{
    if (name) {
        // sdl12-compat would otherwise open the device on the default driver whatever
        // SDL_AudioInit chose, and the classic library offers its disk and dummy drivers
        // only when SDL_AUDIODRIVER names them: so both are told the same name here.
        setenv("SDL_AUDIODRIVER", name, 1);
        if (SDL_AudioInit(name) < 0) {
            std::fprintf(stderr, "Couldn't init audio driver \"%s\"\n", name);
            SDL_Quit();
            return kStatusNamedDriver;
        }
        return kStatusOk;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) {
        std::fprintf(stderr, "Couldn't init audio: %s\n", SDL_GetError());
        return kStatusNoAudioOrBuffer;
    }
    return kStatusOk;
}

// One pass of the wait: every pending event is taken and discarded (a closed window
// included), then a short sleep.
void idle_pass()
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
    SDL_Delay(kIdleSleepMs);
}

// Waits until the callback has handed over the last of the data, then for the time the
// device needs to play out the buffers it still holds, so the tail of the sound is heard
// before the device is paused. That is two buffers of the size asked for, or of the size
// granted if larger: a driver that grants smaller buffers (the classic library's
// PulseAudio driver grants half) still holds about as much sound. False if the device
// stopped on its own meanwhile (its sound server went away), or if it took no buffer for
// kStuckPasses passes (a sound server that accepted the stream and never plays it, a
// driver stuck before its first buffer): either would otherwise leave running set for
// ever. The stretch is counted in passes, not by the clock, so that a program stopped
// (SIGSTOP) and continued, whose audio thread stood still with it, is not taken for stuck.
bool wait_for_playback(const SDL_AudioSpec& obtained)
{
    Uint32 seen = buffers_taken.load();
    Uint32 passes_without_buffer = 0;
    while (running.load()) {
        idle_pass();
        if (SDL_GetAudioStatus() == SDL_AUDIO_STOPPED) return false;
        const Uint32 now = buffers_taken.load();
        if (now != seen) {
            seen = now;
            passes_without_buffer = 0;
        } else if (++passes_without_buffer >= kStuckPasses) {
            return false;
        }
    }
    const Uint32 freq = obtained.freq > 0 ? static_cast<Uint32>(obtained.freq) : 1;
    const Uint32 samples = obtained.samples > kBufferSamples ? obtained.samples : kBufferSamples;
    const Uint32 play_out_ms = kPlayOutBuffers * samples * 1000u / freq;
    const Uint32 data_end = SDL_GetTicks();
    while (SDL_GetTicks() - data_end < play_out_ms) {
        idle_pass();
        if (SDL_GetAudioStatus() == SDL_AUDIO_STOPPED) return false;
    }
    return true;
}

// The thread that ends the process with status 6 if it is still running kCloseBoundMs
// after it started. Closing a device joins the library's audio thread, and a thread stuck
// inside its driver's write never returns: a failed device's close gets this long.
int end_after_close_bound(void* /*unused*/)
{
    SDL_Delay(kCloseBoundMs);
    std::_Exit(kStatusDeviceStopped);
}

}  // namespace

int main(int /*argc*/, char** /*argv*/)
{
    // sdl12-compat shows the window's software surface through an SDL2 renderer, OpenGL
    // by default: a whole OpenGL stack (tens of MiB, its threads, its start-up) for a
    // surface nothing draws on. SDL2's software renderer and a framebuffer of its own
    // need both settings; either alone still loads OpenGL. A value the user has set is
    // left alone; the classic library ignores both.
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 0);
    setenv("SDL_RENDER_DRIVER", "software", 0);

    // Initialisation: video first, then audio, the window, and the device.
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        std::fprintf(stderr, "Couldn't init audio: %s\n", SDL_GetError());
        return kStatusFailed;
    }
    const int audio_status = start_audio(std::getenv("SDL_AUDIO_DRIVER"));
    if (audio_status != kStatusOk) return audio_status;

    SDL_SetVideoMode(kWindowWidth, kWindowHeight, kWindowBpp, SDL_ANYFORMAT);

    char driver_name[kDriverNameSize];
    if (SDL_AudioDriverName(driver_name, kDriverNameSize))
        std::fprintf(stderr, "Audio driver: %s\n", driver_name);
    else
        std::fprintf(stderr, "No audio driver\n");

    SDL_AudioSpec desired_spec;
    SDL_AudioSpec obtained_spec;
    std::memset(&desired_spec, 0, sizeof desired_spec);
    std::memset(&obtained_spec, 0, sizeof obtained_spec);
    desired_spec.freq = kRequestedFreq;
    desired_spec.format = kRequestedFormat;
    desired_spec.channels = kRequestedChannels;
    desired_spec.samples = kBufferSamples;
    desired_spec.callback = audio_callback;
    desired_spec.userdata = &obtained_spec;
    if (SDL_OpenAudio(&desired_spec, &obtained_spec) != 0) {
        std::fprintf(stderr, "Couldn't open audio device: %s\n", SDL_GetError());
        SDL_Quit();
        return kStatusFailed;
    }
    std::fprintf(stderr, "Audio initialized at %d hz\n", obtained_spec.freq);

    // Preparing the data: load the file, then convert it in memory to the granted format.
    const int prepared = prepare_sound_data(SDL_RWFromFile(kWavFile, "rb"), kWavFile, obtained_spec);
    if (prepared != kStatusOk) {
        SDL_CloseAudio();
        SDL_Quit();
        return prepared;
    }

    // Playing: the audio thread feeds the device until the data runs out.
    std::fprintf(stderr, "Playback test:\n");
    running.store(1);
    SDL_PauseAudio(0);
    if (!wait_for_playback(obtained_spec)) {
        std::fprintf(stderr, "Audio device stopped before the end of playback\n");
        SDL_CreateThread(end_after_close_bound, nullptr);
        SDL_CloseAudio();
        SDL_Quit();
        std::free(audio_buf);
        return kStatusDeviceStopped;
    }

    // Shutting down, in reverse order; the buffer is freed once the audio thread is gone.
    SDL_PauseAudio(1);
    // A callback already running when the device was paused may still print its end mark;
    // taking the audio lock waits for it, so "Playback test done" is the last line.
    SDL_LockAudio();
    SDL_UnlockAudio();
    std::fprintf(stderr, "Playback test done\n");
    SDL_CloseAudio();
    SDL_Quit();
    if (audio_buf) std::free(audio_buf);
    return kStatusOk;
}
