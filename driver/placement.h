// Where a window goes beside another on the screen without covering it: the guided check
// puts each program's window beside the terminal that asks the person about it.
// Boxes are in root coordinates and hold a window's whole frame (decorations included).
#pragma once

#include <optional>

#include "image.h"

namespace kit {

// Whether the two boxes share a pixel.
bool overlaps(const Box& a, const Box& b);
// Whether `inner` lies wholly inside `outer`.
bool inside(const Box& inner, const Box& outer);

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

}  // namespace kit
