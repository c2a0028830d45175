// Rotating cube demo: a colour cube turning about its vertical axis, one revolution
// every 3.75 seconds, in a 640 x 480 OpenGL window.
// Controls: space pauses and resumes the turning; Escape or closing the window quits.
#include <SDL.h>
#include <SDL_opengl.h>

#include <GL/glu.h>

#include <cstdio>
#include <cstdlib>

#include "cube.h"

namespace {

constexpr int kWidth = 640;                       // pixels
constexpr int kHeight = 480;                      // pixels
constexpr int kBitsPerPixel = 32;
constexpr Uint32 kVideoFlags = SDL_OPENGL | SDL_ANYFORMAT;
constexpr float kTurnRate = 0.26666668f;          // revolutions per second (4/15: 96 degrees/s)
constexpr Uint32 kIdleSleepMs = 10;               // sleep per frame once the queue is empty
constexpr double kFieldOfView = 60.0;             // degrees, vertical
constexpr double kNearPlane = 1.0;
constexpr double kFarPlane = 1024.0;

}  // namespace

void setup_opengl(int width, int height)
{
    const float aspect = static_cast<float>(width) / static_cast<float>(height);

    glShadeModel(GL_SMOOTH);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glEnable(GL_CULL_FACE);
    glClearColor(0, 0, 0, 0);
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(kFieldOfView, static_cast<double>(aspect), kNearPlane, kFarPlane);
}

// Drains the event queue; returns 0 when the user asked to quit, 1 otherwise.
int process_events()
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_KEYDOWN:
            if (event.key.keysym.sym == SDLK_ESCAPE) {
                return 0;  // whatever is still queued stays there
            }
            if (event.key.keysym.sym == SDLK_SPACE) {
                should_rotate = !should_rotate;
            }
            break;
        case SDL_QUIT:
            return 0;
        default:
            break;
        }
    }
    SDL_Delay(kIdleSleepMs);
    return 1;
}

int main(int, char**)
{
    // sdl12-compat would draw into an off-screen buffer and copy it to the window so it
    // can scale old programs; for a fixed 640 x 480 window that only doubles the cost of
    // a frame and puts a layer between the test and the OpenGL stack it exercises. A
    // value the user has set is left alone; the classic library ignores the variable.
    setenv("SDL12COMPAT_OPENGL_SCALING", "0", 0);

    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        std::fprintf(stderr, "Video initialization failed: %s\n", SDL_GetError());
        return 1;
    }

    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 5);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 5);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 5);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);

    if (SDL_SetVideoMode(kWidth, kHeight, kBitsPerPixel, kVideoFlags) == nullptr) {
        std::fprintf(stderr, "Video mode set failed: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }

    setup_opengl(kWidth, kHeight);

    while (process_events()) {
        draw_screen(kTurnRate);
    }

    SDL_Quit();
    return 0;
}
