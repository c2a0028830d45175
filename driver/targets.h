// The dexterity test's targets as they appear on screen: a white square on black.
// Read from the window's pixels, so the checks see what the person sees.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "image.h"
#include "probe_log.h"
#include "xclient.h"

namespace kit {

// The white square in a grab: the box holding every white pixel, when those pixels fill
// it exactly and it is square; nothing when there is no white or it is not one square.
std::optional<Box> find_target(const Image& image);

// Waits until the window shows a target that differs from `previous` (any target when
// `previous` is nothing) and that `accept`, when given, takes (it is asked only about
// such a target); returns it with the time its grab was taken, or nothing when the
// deadline passes first.
struct SeenTarget {
    Box box;
    std::chrono::steady_clock::time_point seen_at;
};
std::optional<SeenTarget> wait_for_target(XClient& x, const WindowInfo& w, const std::optional<Box>& previous,
                                          std::chrono::milliseconds timeout,
                                          const std::function<bool(const Box&)>& accept = nullptr);

// A target as the program's probe log tells it (the program's own account of where it
// drew what): the square it filled in a colour other than black (black erases the old
// one), when the square's screen update began, what ended it (the next target, or the
// red flash: a whole-window fill), and the first button press the program took while
// the target waited. Times are the probe's microseconds; -1 until it happened.
struct DrawnTarget {
    Box box;
    long long drawn_us = -1;
    long long shown_us = -1;
    long long ended_us = -1;
    bool clicked = false;
    int click_x = 0, click_y = 0;
    long long click_us = -1;   // when the program took the click from its queue
};
std::vector<DrawnTarget> drawn_targets(const std::vector<ProbeCall>& log);

bool same_box(const Box& a, const Box& b);

// Waits until the window shows a target the program pushed to the screen after
// `previous` (by its log: drawn and its update begun), and returns it as the grab
// showed it. A white square the program did not draw there is never taken for a target:
// a new window without a background shows whatever lay beneath it until the program's
// first update, a picture viewer's square, say.
std::optional<SeenTarget> wait_for_drawn_target(XClient& x, const WindowInfo& w, const ProbeLog& log,
                                                const std::optional<Box>& previous, std::chrono::milliseconds timeout);

}  // namespace kit
