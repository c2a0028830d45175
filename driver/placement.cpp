/*
 * Does its geometry on boxes whose x + w and y + h are the first column and row past them. beside
 * and in_corners build candidate frames in a fixed order and test them with the box functions: the
 * first returns the earliest that fits, the second the one with the least overlap. monitor_area
 * narrows a work area to one monitor.
 */
#include "placement.h"

#include <algorithm>

namespace kit {

bool overlaps(const Box& a, const Box& b)
{
    // Strict comparisons, so boxes that only touch do not overlap: one at x 0, 100 wide, and one
    // at x 100 share no column. beside needs this to put a frame flush against the fixed box.
    return !a.empty() && !b.empty() && a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

bool inside(const Box& inner, const Box& outer)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

Box intersection(const Box& a, const Box& b)
{
    const int left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.w, b.x + b.w), bottom = std::min(a.y + a.h, b.y + b.h);
    if (a.empty() || b.empty() || right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

long shared_pixels(const Box& a, const Box& b)
{
    const Box i = intersection(a, b);
    // Widened before multiplying, so that the product is computed as a long.
    return static_cast<long>(i.w) * i.h;
}

const char* side_name(Side s)
{
    switch (s) {
    case Side::right: return "to the right of";
    case Side::left: return "to the left of";
    case Side::below: return "below";
    case Side::above: return "above";
    }
    return "";
}

std::optional<Placement> beside(const Box& fixed, int width, int height, const Box& area)
{
    // Lined up with the fixed box's edge, moved back inside the area where it sticks out
    // (a window larger than the area stays at the area's start and does not fit).
    const auto along = [](int at, int size, int start, int length) { return std::max(start, std::min(at, start + length - size)); };
    // For a frame 400 wide in an area from 0 to 1000, a fixed x of 800 becomes min(800, 600) =
    // 600. A frame 1200 wide gets max(0, -200) = 0, and inside then turns it down.
    const int x = along(fixed.x, width, area.x, area.w), y = along(fixed.y, height, area.y, area.h);
    const Placement candidates[] = {
        {Side::right, {fixed.x + fixed.w, y, width, height}},
        {Side::left, {fixed.x - width, y, width, height}},
        {Side::below, {x, fixed.y + fixed.h, width, height}},
        {Side::above, {x, fixed.y - height, width, height}},
    };
    for (const Placement& p : candidates)
        if (inside(p.frame, area) && !overlaps(p.frame, fixed)) return p;
    return std::nullopt;
}

std::optional<Corners> in_corners(const Box& terminal, int last_lines, int width, int height, const Box& area)
{
    // A corner of the area for a box of that size (kept at the area's start where it is larger).
    const auto at = [&](bool right, bool bottom, int w, int h) {
        return Box{right ? std::max(area.x, area.x + area.w - w) : area.x,
                   bottom ? std::max(area.y, area.y + area.h - h) : area.y, w, h};
    };
    const struct {
        bool right, bottom;  // the terminal's corner; the window takes the opposite one
    } ways[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    std::optional<Corners> best;
    for (const auto& way : ways) {
        Corners c;
        c.terminal = at(way.right, way.bottom, terminal.w, terminal.h);
        c.window = at(!way.right, !way.bottom, width, height);
        c.overlap = shared_pixels(c.terminal, c.window);
        // A terminal shorter than last_lines counts whole. One at y 400, 600 high, with 100 last
        // lines keeps the strip from 900 to 1000 free.
        const int lines = std::min(last_lines, c.terminal.h);
        const Box last{c.terminal.x, c.terminal.y + c.terminal.h - lines, c.terminal.w, lines};
        if (overlaps(c.window, last)) continue;
        if (!best || c.overlap < best->overlap) best = c;
    }
    return best;
}

Box monitor_area(const std::vector<Box>& monitors, const Box& work_area, const Box& frame)
{
    if (monitors.size() < 2) return work_area;
    const Box* on = &monitors.front();
    for (const Box& m : monitors)
        if (shared_pixels(m, frame) > shared_pixels(*on, frame)) on = &m;
    const Box part = intersection(*on, work_area);
    // A monitor that shares nothing with the work area is used whole, rather than handing back an
    // empty area.
    return part.empty() ? *on : part;
}

}  // namespace kit
