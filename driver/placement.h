// Where a window goes beside another on the screen without covering it: the guided check
// puts each program's window beside the terminal that asks the person about it, and where
// the screen has no room for that, the two in opposite corners of it.
// Boxes are in root coordinates and hold a window's whole frame (decorations included).
#pragma once

#include <optional>
#include <vector>

#include "image.h"

namespace kit {

// Whether the two boxes share a pixel.
bool overlaps(const Box& a, const Box& b);
// Whether `inner` lies wholly inside `outer`.
bool inside(const Box& inner, const Box& outer);
// The pixels the two boxes share (an empty box when none).
Box intersection(const Box& a, const Box& b);
// How many pixels the two boxes share.
long shared_pixels(const Box& a, const Box& b);

enum class Side { right, left, below, above };
const char* side_name(Side s);  // "to the right of", "to the left of", "below", "above"

struct Placement {
    Side side;
    Box frame;  // where the window's frame goes
};

// The first place, trying right, left, below and above `fixed`, where a frame of
// width x height lies inside `area` without overlapping `fixed`: against its edge, lined
// up with its top (or left) edge as far as the area allows. Nothing when none of them
// has room.
std::optional<Placement> beside(const Box& fixed, int width, int height, const Box& area);

// The terminal in one corner of `area` and a frame of width x height in the opposite one,
// for a screen with no room for them side by side.
struct Corners {
    Box terminal, window;
    long overlap = 0;  // pixels they share
};
// Of the four ways (the terminal top left, bottom left, top right, bottom right), the one
// where they overlap least, without the window covering the terminal's last lines (its
// frame's bottom `last_lines` pixels, where the question is); the first of those in that
// order on a tie. Nothing when every way covers them.
std::optional<Corners> in_corners(const Box& terminal, int last_lines, int width, int height, const Box& area);

// The part of `work_area` on the monitor that holds the most of `frame` (the first one
// when it lies on none): windows placed there never cross the gap between two monitors.
// The whole work area when there are no monitors to tell apart.
Box monitor_area(const std::vector<Box>& monitors, const Box& work_area, const Box& frame);

}  // namespace kit
