// Where the guided check puts a program's window beside the terminal: the first side with
// room (right, left, below, above), lined up with the terminal and kept inside the work
// area; none on a screen without room, as on the 1280x900 desktop where the window
// manager had centred the terminal. There, the terminal and the window go to opposite
// corners, sparing the terminal's last lines; and on several monitors, the work area is
// the terminal's monitor's part of it.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "placement.h"

namespace test_support {
using namespace kit;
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
    {"under a panel, low: moved up to fit", {0, 700, 486, 200},     642, 501, {0, 30, 1280, 870},    Box{486, 399, 642, 501}},
    {"beside a dock, moved left to fit",    {700, 0, 580, 300},     640, 480, {100, 0, 1180, 900},   Box{640, 300, 640, 480}},
    {"room on both sides: right first",     {500, 0, 280, 300},     400, 300, kScreen,               Box{780, 0, 400, 300}},
    {"room above and below: below first",   {0, 300, 1280, 200},    640, 300, kScreen,               Box{0, 500, 640, 300}},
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

struct CornersCase {
    const char* what;
    Box terminal;
    int last_lines;
    int width, height;  // the window's frame
    Box area;
    std::optional<Box> terminal_to, window_to;
    long overlap;
};

// what                                  terminal              last  window     area                   terminal to            window to
const CornersCase kCornersCases[] = {
    // mutter's 736x459 gnome-terminal and the cube, each with its 37-pixel title bar:
    // 10 pixels short side by side; from the top left, the cube would cover the last lines.
    {"1366x768: 10 pixels short",         {314, 127, 736, 496}, 60,  640, 517, {0, 0, 1366, 768},   Box{0, 272, 736, 496}, Box{726, 0, 640, 517},  10L * 245},
    {"1366x768 under a top panel",        {314, 127, 736, 496}, 60,  640, 517, {0, 30, 1366, 738},  Box{0, 272, 736, 496}, Box{726, 30, 640, 517}, 10L * 275},
    {"80x24 xterm on 1024x768",           {0, 0, 486, 341},     55,  640, 480, {0, 0, 1024, 768},   Box{0, 427, 486, 341}, Box{384, 0, 640, 480},  102L * 53},
    {"a wide terminal: a tie, first way", {0, 0, 900, 300},     55,  640, 600, {0, 0, 1280, 768},   Box{0, 468, 900, 300}, Box{640, 0, 640, 600},  260L * 132},
    {"a window as tall as the screen",    {0, 0, 1280, 768},    60,  640, 740, {0, 0, 1280, 768},   std::nullopt,          std::nullopt,           0},
};

class InCorners : public ::testing::TestWithParam<CornersCase> {};

TEST_P(InCorners, LeastOverlapThatSparesTheLastLines)
{
    const CornersCase& c = GetParam();
    const auto p = in_corners(c.terminal, c.last_lines, c.width, c.height, c.area);
    ASSERT_EQ(p.has_value(), c.window_to.has_value()) << (p ? p->terminal.str() + " " + p->window.str() : "none");
    if (!p) return;
    EXPECT_EQ(p->terminal.str(), c.terminal_to->str());
    EXPECT_EQ(p->window.str(), c.window_to->str());
    EXPECT_EQ(p->overlap, c.overlap);
    EXPECT_EQ(shared_pixels(p->terminal, p->window), c.overlap);
    EXPECT_TRUE(inside(p->terminal, c.area) && inside(p->window, c.area));
}

INSTANTIATE_TEST_SUITE_P(Placement, InCorners, ::testing::ValuesIn(kCornersCases), [](const auto& p) {
    std::string name;
    for (const char* s = p.param.what; *s; ++s) name += std::isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
    return name;
});

TEST(MonitorArea, TheMonitorHoldingMostOfTheTerminalLessThePanels)
{
    const std::vector<Box> two{{0, 0, 1280, 1024}, {1280, 0, 1280, 1024}};
    const Box whole{0, 0, 2560, 1024}, under_panel{0, 30, 2560, 994};
    EXPECT_EQ(monitor_area(two, whole, {1400, 100, 486, 341}).str(), Box({1280, 0, 1280, 1024}).str());
    EXPECT_EQ(monitor_area(two, under_panel, {1400, 100, 486, 341}).str(), Box({1280, 30, 1280, 994}).str());
    EXPECT_EQ(monitor_area(two, whole, {1000, 100, 486, 341}).str(), Box({0, 0, 1280, 1024}).str());  // across the gap
    EXPECT_EQ(monitor_area(two, whole, {3000, 0, 10, 10}).str(), Box({0, 0, 1280, 1024}).str());       // on none
    EXPECT_EQ(monitor_area({{0, 0, 1280, 1024}}, under_panel, {1400, 100, 486, 341}).str(), under_panel.str());
}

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
}  // namespace test_support
