// The floor for the cube's frame cost: a 640 x 480 OpenGL window opened the way
// cube_demo opens it, whose frame loop only drains the events, sleeps 10 ms, clears and
// swaps. Whatever a frame of the cube costs beyond a frame of this loop is the cube's
// own drawing. Escape or closing the window ends it.
#include <SDL.h>
#include <SDL_opengl.h>

#include <cstdio>

namespace {

constexpr int    kWidth    = 640;                          // window, pixels
constexpr int    kHeight   = 480;
constexpr int    kBpp      = 32;                           // bits per pixel asked for
constexpr Uint32 kFlags    = SDL_OPENGL | SDL_ANYFORMAT;   // as cube_demo asks
constexpr Uint32 kSleepMs  = 10;                           // per frame, as cube_demo sleeps

// Drains the queue; false when the user asked to quit.
bool pump_events()
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) return false;
        if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE) return false;
    }
    SDL_Delay(kSleepMs);
    return true;
}

}  // namespace

int main(int, char**)
{
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        std::fprintf(stderr, "Video initialization failed: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 5);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 5);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 5);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    if (!SDL_SetVideoMode(kWidth, kHeight, kBpp, kFlags)) {
        std::fprintf(stderr, "Video mode set failed: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    glClearColor(0, 0, 0, 0);
    glViewport(0, 0, kWidth, kHeight);
    while (pump_events()) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        SDL_GL_SwapBuffers();
    }
    SDL_Quit();
    return 0;
}
