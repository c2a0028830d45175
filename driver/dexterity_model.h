// What dexterity_test shows, written once: the program draws by these figures, and
// kit-check and the tests check what they read from its window and its call log
// against them. Header only and without the kit's types, so that the program can
// include it too.
#pragma once

#include <cstdint>

namespace kit::dexterity {

struct Colour {
    std::uint8_t r, g, b;
};

constexpr int           kWidth            = 640;             // window, pixels
constexpr int           kHeight           = 480;
constexpr int           kBaseSize         = 100;             // target edge at level 1, pixels: kBaseSize / level
constexpr int           kStartLevel       = 3;               // the first level
constexpr int           kMinTargetSize    = 10;              // targets never get smaller than this, pixels
constexpr std::uint32_t kTargetLifetimeMs = 2000;            // a target expires once shown longer than this
constexpr std::uint32_t kFlashMs          = 20;              // how long the red flash stays up
constexpr Colour        kTargetColour     = {255, 255, 255}; // a target: a white square on black
constexpr Colour        kFlashColour      = {255, 65, 65};   // the whole window, for a miss or an expiry

// A target's edge at `level` (1 and up), pixels.
constexpr int target_size(int level)
{
    return kBaseSize / level < kMinTargetSize ? kMinTargetSize : kBaseSize / level;
}

constexpr int kFirstTargetSize = target_size(kStartLevel);  // 33

}  // namespace kit::dexterity
