// Hit-testing for the dexterity test's targets.
#pragma once

#include <SDL.h>

// 1 if (x, y) lies inside `rect`, edges included, else 0. The far edges are x + w and
// y + h themselves, so the accepted area reaches one pixel beyond the filled square on
// the right and at the bottom. The sums are taken as ints from the signed 16-bit
// position and the unsigned 16-bit size, so they cannot wrap. The tests run left,
// right, top, bottom; the first that fails answers.
inline int inside_rect(SDL_Rect rect, int x, int y)
{
    if (x < rect.x) return 0;
    if (x > rect.x + rect.w) return 0;
    if (y < rect.y) return 0;
    if (y > rect.y + rect.h) return 0;
    return 1;
}
