// Where the guided check puts a program's window beside the terminal: the first side with
// room (right, left, below, above), lined up with the terminal and kept inside the work
// area; none on a screen without room, as on the 1280x900 desktop where the window
// manager had centred the terminal.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "placement.h"

namespace kit {
namespace {

struct Case {
    const char* what;
    Box terminal;
    int width, height;  // the window's frame
    Box area;
    std::optional<Box> expected;  // where its frame goes
};

const Box kScreen{0, 0, 1280, 900};

// what                                     terminal                window    area                   expected
const Case kCases[] = {
    {"terminal in the top-left corner",     {0, 0, 486, 341},       642, 501, kScreen,               Box{486, 0, 642, 501}},
    {"terminal at the right edge",          {794, 0, 486, 341},     642, 501, kScreen,               Box{152, 0, 642, 501}},
    {"terminal low down: moved up to fit",  {0, 700, 486, 200},     642, 501, kScreen,               Box{486, 399, 642, 501}},
    {"full-width terminal at the top",      {0, 0, 1280, 300},      640, 480, kScreen,               Box{0, 300, 640, 480}},
    {"full-width terminal at the bottom",   {0, 600, 1280, 300},    640, 480, kScreen,               Box{0, 120, 640, 480}},
    {"exactly the room left, edges touch",  {0, 0, 640, 300},       640, 480, kScreen,               Box{640, 0, 640, 480}},
    {"a pixel short beside it: below",      {0, 0, 641, 300},       640, 480, kScreen,               Box{0, 300, 640, 480}},
    {"a panel above the work area",         {0, 30, 486, 341},      642, 501, {0, 30, 1280, 870},    Box{486, 30, 642, 501}},
    {"terminal centred (no room anywhere)", {398, 299, 484, 316},   640, 480, kScreen,               std::nullopt},
    {"80x24 terminal on 1024x768",          {0, 0, 486, 341},       642, 501, {0, 0, 1024, 768},     std::nullopt},
    {"window larger than the screen",       {0, 0, 10, 10},         1300, 100, kScreen,              std::nullopt},
};

class Beside : public ::testing::TestWithParam<Case> {};

TEST_P(Beside, PutsTheFrameOnTheFirstSideWithRoom)
{
    const Case& c = GetParam();
    const auto p = beside(c.terminal, c.width, c.height, c.area);
    ASSERT_EQ(p.has_value(), c.expected.has_value()) << (p ? p->frame.str() : "none");
    if (!p) return;
    EXPECT_EQ(p->frame.str(), c.expected->str());
    EXPECT_FALSE(overlaps(p->frame, c.terminal));
    EXPECT_TRUE(inside(p->frame, c.area));
}

INSTANTIATE_TEST_SUITE_P(Placement, Beside, ::testing::ValuesIn(kCases), [](const ::testing::TestParamInfo<Case>& p) {
    std::string name;
    for (const char* s = p.param.what; *s; ++s) name += std::isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
    return name;
});

TEST(Overlaps, SharedPixelsOnlyAndNeverAnEmptyBox)
{
    const Box a{10, 10, 100, 50};
    EXPECT_TRUE(overlaps(a, {109, 59, 5, 5}));    // their corner pixels
    EXPECT_FALSE(overlaps(a, {110, 10, 5, 5}));   // edge to edge, to the right
    EXPECT_FALSE(overlaps(a, {10, 60, 100, 5}));  // edge to edge, below
    EXPECT_TRUE(overlaps(a, {0, 0, 500, 500}));   // around it
    EXPECT_FALSE(overlaps(a, {20, 20, 0, 10}));   // empty
}

}  // namespace
}  // namespace kit
