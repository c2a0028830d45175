// Preloaded before the probe library, it makes each pass of a program's loop outlast the
// program's own sleep, as on a loaded machine: each SDL_Delay of the main thread is
// preceded by 60 ms of work (before the probe sees the call) and followed by 20 ms more
// (before the program reads its events again).
#include <dlfcn.h>
#include <unistd.h>

#include <SDL.h>

extern "C" void SDL_Delay(Uint32 ms)
{
    static const auto real = reinterpret_cast<void (*)(Uint32)>(dlsym(RTLD_NEXT, "SDL_Delay"));
    const bool main_thread = gettid() == getpid();
    if (main_thread) usleep(60 * 1000);
    real(ms);
    if (main_thread) usleep(20 * 1000);
}
