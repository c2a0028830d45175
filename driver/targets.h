// The dexterity test's targets as they appear on screen: a white square on black.
// Read from the window's pixels, so checks and tools see what the person sees.
#pragma once

#include <chrono>
#include <optional>

#include "image.h"
#include "xclient.h"

namespace kit {

// The white square in a grab: the box holding every white pixel, when those pixels fill
// it exactly and it is square; nothing when there is no white or it is not one square.
std::optional<Box> find_target(const Image& image);

// Waits until the window shows a target that differs from `previous` (any target when
// `previous` is nothing); returns it with the time its grab was taken, or nothing when
// the deadline passes first.
struct SeenTarget {
    Box box;
    std::chrono::steady_clock::time_point seen_at;
};
std::optional<SeenTarget> wait_for_target(XClient& x, const WindowInfo& w, const std::optional<Box>& previous,
                                          std::chrono::milliseconds timeout);

}  // namespace kit
