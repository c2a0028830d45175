#include "placement.h"

#include <algorithm>

namespace kit {

bool overlaps(const Box& a, const Box& b)
{
    return !a.empty() && !b.empty() && a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

bool inside(const Box& inner, const Box& outer)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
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

}  // namespace kit
