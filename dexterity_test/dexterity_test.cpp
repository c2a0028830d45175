// dexterity_test: white squares appear one at a time at random places in a black
// 640x480 window. Click each one within two seconds: a hit prints "Got target", a miss
// prints "Miss" and flashes the window red, and a square left to expire flashes the
// window red without a word. Keys: plus (or keypad plus) makes the squares smaller,
// minus (or keypad minus) larger; Escape or closing the window ends the test.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "dexterity_model.h"
#include "inside_rect.h"

namespace {

// The window, the targets' sizes and lifetime and the flash: dexterity_model.h.
using namespace kit::dexterity;

constexpr int    kBitsPerPixel   = 32;    // requested depth; any format is accepted
constexpr Uint32 kIdleMs         = 10;    // sleep per pass while a target waits

// Fills the whole window red for a moment and leaves it black, the target included.
void miss_flash(SDL_Surface* screen, Uint32 flash_pixel)
{
    SDL_FillRect(screen, nullptr, flash_pixel);
    SDL_UpdateRect(screen, 0, 0, 0, 0);
    SDL_Delay(kFlashMs);
    SDL_FillRect(screen, nullptr, 0);
    SDL_UpdateRect(screen, 0, 0, 0, 0);
}

}  // namespace

// Runs the test on the window surface until Escape or a window close; returns 0.
int dextest(SDL_Surface* screen)
{
    const int base_size = kBaseSize;
    int level = kStartLevel;
    int test_running = 1;
    int target_shown = 0;
    const Uint32 target_pixel = SDL_MapRGB(screen->format, kTargetColour.r, kTargetColour.g, kTargetColour.b);
    const Uint32 flash_pixel = SDL_MapRGB(screen->format, kFlashColour.r, kFlashColour.g, kFlashColour.b);
    SDL_Rect target = {0, 0, 0, 0};
    SDL_Rect old_target;
    int target_size;
    Uint32 shown_at = 0;

    while (test_running) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            switch (event.type) {
            case SDL_KEYDOWN:
                switch (event.key.keysym.sym) {
                case SDLK_MINUS:
                case SDLK_KP_MINUS:
                    --level;
                    target_shown = 0;
                    if (level < 1) level = 1;
                    break;
                case SDLK_PLUS:
                case SDLK_KP_PLUS:
                    ++level;
                    target_shown = 0;
                    break;
                case SDLK_ESCAPE:
                    test_running = 0;  // the rest of this pass still runs
                    break;
                default:
                    break;
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
                if (target_shown) {
                    target_shown = 0;
                    if (inside_rect(target, event.button.x, event.button.y)) {
                        std::fprintf(stderr, "Got target\n");
                    } else {
                        std::fprintf(stderr, "Miss\n");
                        miss_flash(screen, flash_pixel);
                    }
                }
                break;
            case SDL_QUIT:
                test_running = 0;
                break;
            default:
                break;
            }
        }

        if (target_shown) {
            // Unsigned difference: correct across the tick counter's wrap.
            if (SDL_GetTicks() - shown_at > kTargetLifetimeMs) {
                miss_flash(screen, flash_pixel);
                target_shown = 0;
            } else {
                SDL_Delay(kIdleMs);
            }
        } else {
            old_target = target;
            target_size = base_size / level;
            if (target_size < kMinTargetSize) target_size = kMinTargetSize;
            SDL_FillRect(screen, &old_target, 0);

            // rand() is never seeded: every run shows the same sequence of places.
            const int x_centre = std::rand() % (screen->w - target_size) + target_size / 2;
            const int y_centre = std::rand() % (screen->h - target_size) + target_size / 2;
            target.x = static_cast<Sint16>(x_centre - target_size / 2);
            target.y = static_cast<Sint16>(y_centre - target_size / 2);
            target.w = static_cast<Uint16>(target_size);
            target.h = static_cast<Uint16>(target_size);
            SDL_FillRect(screen, &target, target_pixel);

            // Only the two squares are pushed; on the first pass old_target is all
            // zeros, which updates the whole screen.
            SDL_UpdateRect(screen, old_target.x, old_target.y, old_target.w, old_target.h);
            SDL_UpdateRect(screen, target.x, target.y, target.w, target.h);
            shown_at = SDL_GetTicks();
            target_shown = 1;
        }
    }
    return 0;
}

int main(int, char**)
{
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        std::fprintf(stderr, "Couldn't init video\n");
        return 1;
    }
    SDL_Surface* screen = SDL_SetVideoMode(kWidth, kHeight, kBitsPerPixel, SDL_ANYFORMAT);
    if (!screen) {
        std::fprintf(stderr, "Can't set video mode\n");
        SDL_Quit();
        return 1;
    }
    dextest(screen);
    SDL_Quit();
    return 0;
}
