// inside_rect on its own: the edges of a target, both far edges included, and positions
// whose sums leave the signed and unsigned 16-bit ranges of SDL_Rect's fields.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "inside_rect.h"

namespace {

struct Case {
    const char* what;
    SDL_Rect rect;
    int x, y;
    int inside;
};

const Case kCases[] = {
    // A 33-pixel target at (10, 20): the filled square is x 10..42, y 20..52.
    {"top-left pixel", {10, 20, 33, 33}, 10, 20, 1},
    {"bottom-right filled pixel", {10, 20, 33, 33}, 42, 52, 1},
    {"column x + w, one past the square", {10, 20, 33, 33}, 43, 30, 1},
    {"row y + h, one past the square", {10, 20, 33, 33}, 30, 53, 1},
    {"corner (x + w, y + h)", {10, 20, 33, 33}, 43, 53, 1},
    {"one left of the square", {10, 20, 33, 33}, 9, 20, 0},
    {"one above the square", {10, 20, 33, 33}, 10, 19, 0},
    {"two past the right edge", {10, 20, 33, 33}, 44, 30, 0},
    {"two past the bottom edge", {10, 20, 33, 33}, 30, 54, 0},
    {"left of and below", {10, 20, 33, 33}, 0, 100, 0},
    // A rectangle of no size still holds its own corner.
    {"empty rect, its corner", {5, 5, 0, 0}, 5, 5, 1},
    {"empty rect, next pixel", {5, 5, 0, 0}, 6, 5, 0},
    // Negative positions are signed.
    {"negative position, far corner", {-100, -100, 50, 50}, -50, -50, 1},
    {"negative position, one past", {-100, -100, 50, 50}, -49, -50, 0},
    {"negative position, left of it", {-100, -100, 50, 50}, -101, -60, 0},
    // x + w beyond the signed 16-bit range (32767): the sum is an int, it does not wrap.
    {"x + w = 50000", {30000, 30000, 20000, 20000}, 40000, 40000, 1},
    {"far corner at 50000", {30000, 30000, 20000, 20000}, 50000, 50000, 1},
    {"one past 50000", {30000, 30000, 20000, 20000}, 50001, 40000, 0},
    // The largest sums: 32767 + 65535 = 98302, beyond the unsigned 16-bit range too.
    {"largest far corner", {32767, 32767, 65535, 65535}, 98302, 98302, 1},
    {"past the largest far corner", {32767, 32767, 65535, 65535}, 98303, 98302, 0},
    {"below the largest far corner", {32767, 32767, 65535, 65535}, 98302, 98303, 0},
    {"left of the largest rect", {32767, 32767, 65535, 65535}, 32766, 40000, 0},
    // The whole 16-bit span from the lowest position: -32768 + 65535 = 32767.
    {"lowest corner", {-32768, -32768, 65535, 65535}, -32768, -32768, 1},
    {"highest corner", {-32768, -32768, 65535, 65535}, 32767, 32767, 1},
    {"below the lowest position", {-32768, -32768, 65535, 65535}, -32769, 0, 0},
    {"past the highest corner", {-32768, -32768, 65535, 65535}, 0, 32768, 0},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class InsideRect : public ::testing::TestWithParam<Case> {};

TEST_P(InsideRect, AnswersForThePoint)
{
    const Case& c = GetParam();
    EXPECT_EQ(inside_rect(c.rect, c.x, c.y), c.inside)
        << c.what << ": rect (" << c.rect.x << ", " << c.rect.y << ", " << c.rect.w << ", " << c.rect.h
        << "), point (" << c.x << ", " << c.y << ")";
}

std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    std::string name;
    for (const char* c = info.param.what; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        else if (!name.empty() && name.back() != '_') name += '_';
    while (!name.empty() && name.back() == '_') name.pop_back();
    return std::to_string(info.index) + "_" + name;
}

INSTANTIATE_TEST_SUITE_P(Points, InsideRect, ::testing::ValuesIn(kCases), case_name);

}  // namespace
