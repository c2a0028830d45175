// dexterity_test on a real X server: its targets read back from the window's pixels,
// real clicks and keys sent through XTEST, and the program's fills, updates and sleeps
// taken from the probe's call log where the screen alone cannot tell (the order of a
// flash, when a target was drawn).
#include <X11/keysym.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <sstream>
#include <thread>

#include "dexterity_model.h"
#include "kit_test.h"
#include "replay.h"
#include "targets.h"

namespace test_support {
using namespace kit;
namespace {

using std::chrono::milliseconds;

using namespace dexterity;  // the window, the first target's size, its lifetime, the flash
constexpr milliseconds kPrompt{5000};  // deadline for anything the program does at once
constexpr milliseconds kPoll{2};       // between looks at the program's log or window
const Rgb kFlash{kFlashColour.r, kFlashColour.g, kFlashColour.b};

bool is_target_fill(const ProbeCall& c)
{
    return c.name == "SDL_FillRect" && c.args.size() == 5 && c.args[4] != "0x00000000";
}

Box box_of_fill(const ProbeCall& c)
{
    return {static_cast<int>(c.arg(0)), static_cast<int>(c.arg(1)), static_cast<int>(c.arg(2)),
            static_cast<int>(c.arg(3))};
}

struct Point { int x, y; };

bool same(const Box& a, const Box& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

class Dexterity : public KitTest {
protected:
    // Starts the program (with "plus" on a key of its own, so the main keyboard's plus
    // reaches it as SDLK_PLUS) and waits for its first target on screen.
    void start(LaunchOptions options = {})
    {
        x_->input.bind_keysym(XK_plus);
        program_ = &launch("dexterity_test", std::move(options));
        auto w = x_->windows.wait_for_window(child().pid(), kWidth, kHeight, std::chrono::seconds(20));
        ASSERT_TRUE(w) << "no 640x480 window; stderr:\n" << child().stderr_text();
        window_ = *w;
        watch(window_);
        x_->input.focus(window_);
        target_ = wait_target(1);
        // sdl12-compat can show a first window and replace it by another in the same
        // place while it sets up; the one drawing the target is the one to close.
        if (auto now = x_->windows.wait_for_window(child().pid(), kWidth, kHeight, kPrompt)) window_ = *now;
    }

    Child& child() { return program_->child(); }

    // The program's "Got target" and "Miss" lines so far, in order.
    std::vector<std::string> lines() { return dexterity_lines(child().stderr_text()); }

    std::vector<ProbeCall> target_fills() const
    {
        std::vector<ProbeCall> out;
        for (const auto& c : program_->probe().calls("SDL_FillRect"))
            if (is_target_fill(c)) out.push_back(c);
        return out;
    }

    // Waits until the program has drawn its n-th target and the window shows it; returns
    // the white square read from the window (and checks it is where the program drew it).
    Box wait_target(size_t n)
    {
        if (!wait_until([&] { return target_fills().size() >= n; }, kPrompt, kPoll)) {
            ADD_FAILURE() << "target " << n << " was never drawn; stderr:\n" << child().stderr_text();
            return {};
        }
        const Box drawn = box_of_fill(target_fills()[n - 1]);
        std::optional<Box> seen;
        const auto [ok, image] = wait_for_pixels(
            *x_, window_, [&](const Image& i) { return (seen = find_target(i)) && same(*seen, drawn); }, kPrompt,
            milliseconds(1));
        if (!ok) {
            ADD_FAILURE() << "target " << n << " drawn at " << drawn.str() << " but the window shows "
                          << (seen ? seen->str() : "no single white square");
            return drawn;
        }
        return *seen;
    }

    // Waits until the program has been through `passes` more idle passes, so that every
    // event sent before has been taken from the queue and acted on.
    void settle(size_t passes = 4)
    {
        const size_t now = program_->probe().calls("SDL_Delay").size();
        ASSERT_TRUE(program_->probe().wait_for("SDL_Delay", now + passes, kPrompt));
    }

    // What the program drew and slept between drawing target n and target n + 1, besides
    // idling: its fills, updates and sleeps after target n's own two screen updates and
    // before the erase of it that starts target n + 1, one "name args" per line. Empty for a hit or a size key;
    // the five calls of the flash for a miss or an expiry.
    std::string calls_between(size_t n)
    {
        const auto log = program_->probe().read();
        std::vector<size_t> fills;
        for (size_t i = 0; i < log.size(); ++i)
            if (is_target_fill(log[i])) fills.push_back(i);
        if (fills.size() < n + 1) return "(target " + std::to_string(n + 1) + " not drawn)";
        std::vector<const ProbeCall*> calls;
        for (size_t i = fills[n - 1] + 1; i < fills[n]; ++i)
            if (log[i].name == "SDL_FillRect" || log[i].name == "SDL_UpdateRect" || log[i].name == "SDL_Delay")
                calls.push_back(&log[i]);
        // Target n's updates come first, the erase of target n last.
        if (calls.size() < 3 || calls[0]->name != "SDL_UpdateRect" || calls[1]->name != "SDL_UpdateRect" ||
            calls.back()->name != "SDL_FillRect")
            return "(target drawing out of order)";
        std::string out;
        for (size_t i = 2; i + 1 < calls.size(); ++i) {
            const ProbeCall& c = *calls[i];
            if (c.name == "SDL_Delay" && c.args == std::vector<std::string>{"10"}) continue;
            out += c.name;
            for (size_t a = 0; a < c.args.size(); ++a) {
                // The flash colour's pixel value depends on the window's format; the
                // screen shows whether it is red.
                const bool colour = c.name == "SDL_FillRect" && a + 1 == c.args.size() && c.args[a] != "0x00000000";
                out += " " + (colour ? std::string("colour") : c.args[a]);
            }
            out += "\n";
        }
        return out;
    }

    // Samples one window pixel as fast as the server answers until it shows the flash
    // colour. The flash stays up for 20 ms, so a sampler held off the processor for
    // longer can miss it: callers ask for it on several flashes, not each one.
    bool see_flash(int x, int y, milliseconds timeout)
    {
        return wait_until(
            [&] {
                const Image i = x_->pixels.grab_region(window_, x, y, 1, 1);
                return !i.empty() && i.at(0, 0).near(kFlash, 8);
            },
            timeout, kPoll);
    }

    // A window pixel well away from the target, for watching the flash.
    Point far_from(const Box& b) const { return {b.x + b.w / 2 < kWidth / 2 ? kWidth - 8 : 8, kHeight / 2}; }

    KitProgram* program_ = nullptr;
    WindowInfo window_;
    Box target_;
};

const std::string kFlashCalls =
    "SDL_FillRect all colour\n"
    "SDL_UpdateRect 0 0 0 0\n"
    "SDL_Delay 20\n"
    "SDL_FillRect all 0x00000000\n"
    "SDL_UpdateRect 0 0 0 0\n";

TEST_F(Dexterity, ClicksOnAndAroundTheTargetsEdges)
{
    // Each case clicks one target at a place named by its edges: the square is filled
    // from (x, y) to (x + w - 1, y + h - 1), and the accepted area reaches one pixel
    // further, to the column x + w and the row y + h.
    struct Case { const char* where; int dx, dy; bool far_x, far_y; bool hit; };
    const Case cases[] = {
        {"top-left pixel (x, y)", 0, 0, false, false, true},
        {"column x + w", 0, 5, true, false, true},
        {"row y + h", 5, 0, false, true, true},
        {"corner (x + w, y + h)", 0, 0, true, true, true},
        {"one left of the square (x - 1, y)", -1, 0, false, false, false},
        {"one above the square (x, y - 1)", 0, -1, false, false, false},
        {"column x + w + 1", 1, 0, true, false, false},
        {"row y + h + 1", 0, 1, false, true, false},
    };
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(target_.w, kFirstTargetSize) << "the first target's size: " << target_.str();
    EXPECT_EQ(target_.h, kFirstTargetSize);

    std::vector<std::string> expected_lines;
    std::vector<long> hit_ms, miss_ms;  // from the click to the next target on screen
    int flashes_seen = 0;
    size_t n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.where) + " of target " + target_.str());
        const int x = (c.far_x ? target_.x + target_.w : target_.x) + c.dx;
        const int y = (c.far_y ? target_.y + target_.h : target_.y) + c.dy;
        ASSERT_TRUE(x >= 0 && x < kWidth && y >= 0 && y < kHeight) << "the click would fall outside the window";
        const Point watch = far_from(target_);

        x_->input.click(window_, x, y);
        const auto clicked = Clock::now();
        if (!c.hit && see_flash(watch.x, watch.y, milliseconds(1000))) ++flashes_seen;
        const auto next = wait_for_target(*x_, window_, target_, kPrompt);
        ASSERT_TRUE(next) << "no new target after the click";
        (c.hit ? hit_ms : miss_ms).push_back(std::chrono::duration_cast<milliseconds>(next->seen_at - clicked).count());
        const Box previous = target_;
        target_ = wait_target(++n);

        expected_lines.push_back(c.hit ? "Got target" : "Miss");
        EXPECT_EQ(lines(), expected_lines);
        EXPECT_EQ(calls_between(n - 1), c.hit ? "" : kFlashCalls);
        // Whatever the outcome, the old square is gone and the new one is all that is lit,
        // once the library has pushed both updates to the screen (sdl12-compat presents
        // each one separately, so a read in between can catch part of the old square).
        const long square = static_cast<long>(target_.w) * target_.h;
        const auto [settled, after] =
            wait_for_pixels(*x_, window_, [&](const Image& i) { return i.count_lit() == square; }, milliseconds(1000));
        EXPECT_EQ(after.count_lit(), square)
            << "more than the new target " << target_.str() << " is lit (old one " << previous.str() << ")";
    }
    EXPECT_GE(flashes_seen, 1) << "no miss showed the red flash on screen";

    auto range = [](std::vector<long> ms) {
        std::sort(ms.begin(), ms.end());
        return std::to_string(ms.front()) + " to " + std::to_string(ms.back()) + " ms";
    };
    std::cout << "click to next target on screen: hits " << range(hit_ms) << ", misses (with the flash) "
              << range(miss_ms) << "; red flash seen on " << flashes_seen << " of " << miss_ms.size() << " misses\n";
}

TEST_F(Dexterity, SizeKeysReplaceTheWaitingTargetAtOnce)
{
    // Starting at level 3 (33 pixels), each row presses one key and names the edge of the
    // target that must replace the waiting one: minus stops at level 1, plus goes on
    // past level 10 where the size stays 10, and as many minus presses come back down.
    struct Press { unsigned long keysym; const char* key; int size; };
    const Press presses[] = {
        {XK_minus, "minus", 50},          {XK_KP_Subtract, "keypad minus", 100}, {XK_minus, "minus at level 1", 100},
        {XK_KP_Add, "keypad plus", 50},   {XK_plus, "plus", 33},                 {XK_KP_Add, "keypad plus", 25},
        {XK_plus, "plus", 20},            {XK_KP_Add, "keypad plus", 16},        {XK_plus, "plus", 14},
        {XK_KP_Add, "keypad plus", 12},   {XK_plus, "plus", 11},                 {XK_KP_Add, "keypad plus (level 10)", 10},
        {XK_plus, "plus (level 11)", 10}, {XK_KP_Add, "keypad plus (level 12)", 10},
        {XK_minus, "minus (level 11)", 10}, {XK_KP_Subtract, "keypad minus (level 10)", 10},
        {XK_minus, "minus (level 9)", 11},  {XK_KP_Subtract, "keypad minus (level 8)", 12},
    };
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(target_.w, 33);
    size_t n = 1;
    for (const Press& p : presses) {
        SCOPED_TRACE(std::string(p.key) + " after target " + std::to_string(n) + " " + target_.str());
        x_->input.key_tap(p.keysym);
        target_ = wait_target(++n);
        EXPECT_EQ(target_.w, p.size);
        EXPECT_EQ(target_.h, p.size);
        // Replaced at once: long before the waiting target could have expired.
        const auto fills = target_fills();
        ASSERT_GE(fills.size(), n);
        EXPECT_LT(fills[n - 1].t_us - fills[n - 2].t_us, 1500 * 1000) << "the new target came only at the expiry";
        EXPECT_EQ(calls_between(n - 1), "") << "a size key neither flashes nor does anything else";
    }
    EXPECT_EQ(lines(), std::vector<std::string>{}) << "a size key prints nothing";
}

TEST_F(Dexterity, OnlyTheFirstOfQueuedEventsDecides)
{
    // The program is stopped while each row's events are queued, so that one drain of
    // the queue takes them all: the first click (or a size key) ends the waiting target,
    // and the clicks behind it find no target and are ignored.
    struct Row { const char* what; std::vector<std::string> steps; std::vector<std::string> lines; int size; };
    const Row rows[] = {
        {"three clicks on the target", {"on", "on", "on"}, {"Got target"}, 33},
        {"a click beside it, then two on it", {"off", "on", "on"}, {"Miss"}, 33},
        {"plus, then a click on the target", {"plus", "on"}, {}, 25},
        {"minus, then a click beside it", {"minus", "off"}, {}, 33},
    };
    ASSERT_NO_FATAL_FAILURE(start());
    std::vector<std::string> expected_lines;
    size_t n = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.what) + ", target " + target_.str());
        const Box on_target = target_;
        child().signal(SIGSTOP);
        for (const auto& step : row.steps) {
            if (step == "on") x_->input.click(window_, on_target.x + on_target.w / 2, on_target.y + on_target.h / 2);
            if (step == "off") x_->input.click(window_, on_target.x > 20 ? on_target.x - 10 : on_target.x + on_target.w + 10,
                                         on_target.y + on_target.h / 2);
            if (step == "plus") x_->input.key_tap(XK_plus);
            if (step == "minus") x_->input.key_tap(XK_minus);
        }
        child().signal(SIGCONT);
        target_ = wait_target(++n);
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(target_fills().size(), n) << "one drain, one new target";
        EXPECT_EQ(target_.w, row.size);
        for (const auto& l : row.lines) expected_lines.push_back(l);
        EXPECT_EQ(lines(), expected_lines);
    }
}

TEST_F(Dexterity, AnyButtonCountsAndReleasesDoNot)
{
    ASSERT_NO_FATAL_FAILURE(start());
    size_t n = 1;
    std::vector<std::string> expected_lines;
    for (int button = 1; button <= 5; ++button) {
        SCOPED_TRACE("button " + std::to_string(button));
        x_->input.click(window_, target_.x + target_.w / 2, target_.y + target_.h / 2, button);
        target_ = wait_target(++n);
        expected_lines.push_back("Got target");
        EXPECT_EQ(lines(), expected_lines);
    }

    // Press on the target (a hit), then release off the next one: were releases
    // counted, the release would be a miss.
    x_->input.move_pointer(window_, target_.x + target_.w / 2, target_.y + target_.h / 2);
    x_->input.button_down(1);
    target_ = wait_target(++n);
    expected_lines.push_back("Got target");
    x_->input.move_pointer(window_, target_.x > 20 ? target_.x - 10 : target_.x + target_.w + 10, target_.y);
    x_->input.button_up(1);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(lines(), expected_lines) << "the release printed something";
    EXPECT_EQ(target_fills().size(), n) << "the release replaced the target";
    EXPECT_EQ(find_target(x_->pixels.grab(window_)).value_or(Box{}).str(), target_.str()) << "the target left the screen";
}

TEST_F(Dexterity, TargetSequenceRepeatsFromRunToRun)
{
    // Two runs given the same clicks and keys show the same squares in the same places.
    auto one_run = [&] {
        std::vector<std::string> seen;
        start();
        if (HasFatalFailure()) return seen;  // the program did not start
        for (int i = 0; i < 8 && !HasFatalFailure(); ++i) {
            seen.push_back(target_.str());
            if (i == 3) x_->input.key_tap(XK_KP_Add);
            else x_->input.click(window_, target_.x, target_.y);
            target_ = wait_target(static_cast<size_t>(i) + 2);
        }
        x_->input.key_tap(XK_Escape);
        EXPECT_EQ(expect_exit(child(), kPrompt).code, 0);
        return seen;
    };
    const auto first = one_run();
    ASSERT_FALSE(HasFailure());
    const auto second = one_run();
    EXPECT_EQ(first, second);
    std::vector<std::string> places = first;
    std::sort(places.begin(), places.end());
    EXPECT_GT(std::unique(places.begin(), places.end()) - places.begin(), 4) << "the targets hardly move";
}

TEST_F(Dexterity, UnclickedTargetExpiresAfterTwoSeconds)
{
    // Two targets left alone: each stays for more than 2000 ms by the program's own
    // clock, then the window flashes red and a new target comes, with no message.
    ASSERT_NO_FATAL_FAILURE(start());
    int flashes_seen = 0;
    for (size_t n = 1; n <= 2; ++n) {
        SCOPED_TRACE("target " + std::to_string(n) + " " + target_.str());
        const auto on_screen = Clock::now();
        const Point watch = far_from(target_);
        const bool flashed = see_flash(watch.x, watch.y, milliseconds(6000));
        const auto gone = Clock::now();
        if (flashed) ++flashes_seen;
        target_ = wait_target(n + 1);
        EXPECT_EQ(calls_between(n), kFlashCalls);

        const auto fills = target_fills();
        ProbeCall flash;
        for (const auto& c : program_->probe().calls("SDL_FillRect"))
            if (c.args[0] == "all" && c.t_us > fills[n - 1].t_us) {
                flash = c;
                break;
            }
        const long long lived_us = flash.t_us - fills[n - 1].t_us;
        // The program times with SDL_GetTicks, which SDL2 may take from CLOCK_MONOTONIC_RAW;
        // the probe stamps with CLOCK_MONOTONIC, whose rate NTP may slew by up to 0.05 %.
        constexpr long long kLifetimeUs = kTargetLifetimeMs * 1000LL;
        EXPECT_GT(lived_us, kLifetimeUs - 1000) << "the target expired early";
        EXPECT_LT(lived_us, kLifetimeUs + 600 * 1000) << "the target outlived its " << kTargetLifetimeMs << " ms by far";
        std::cout << "target " << n << " lived " << static_cast<double>(lived_us) / 1000.0 << " ms from its fill to the flash (program clock)";
        if (flashed)
            std::cout << ", " << std::chrono::duration_cast<milliseconds>(gone - on_screen).count()
                      << " ms from seen on screen to the red flash seen";
        std::cout << "\n";
    }
    EXPECT_GE(flashes_seen, 1) << "no expiry showed the red flash on screen";
    EXPECT_EQ(lines(), std::vector<std::string>{}) << "an expiry prints nothing";
}

// Escape and closing the window end the test with status 0, after the rest of the drain
// and the pass: a click queued behind the request is still handled, and the pass still
// draws the next target.
struct Ending { const char* name; bool close; };
void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class DexterityEnding : public Dexterity, public ::testing::WithParamInterface<Ending> {};

TEST_P(DexterityEnding, EndsWithStatusZeroAfterThePass)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // Held while a target waits (not in the middle of drawing one or of a flash): the
    // target on screen then is the last one drawn (on a loaded machine the first may
    // have expired already), and the queued click is handled before the pass looks at
    // the clock again.
    ASSERT_TRUE(wait_until(
        [&] {
            child().signal(SIGSTOP);
            std::string last;         // the last fill or update
            bool target_last = false;  // the last fill drew a target
            for (const auto& c : program_->probe().read()) {
                if (c.name == "SDL_FillRect") target_last = is_target_fill(c);
                if (c.name == "SDL_FillRect" || c.name == "SDL_UpdateRect") last = c.name;
            }
            if (last == "SDL_UpdateRect" && target_last) return true;
            child().signal(SIGCONT);
            std::this_thread::sleep_for(milliseconds(7));
            return false;
        },
        kPrompt, kPoll));
    const size_t drawn = target_fills().size();
    ASSERT_GE(drawn, 1u);
    const Box current = box_of_fill(target_fills().back());
    const std::vector<std::string> before = lines();
    if (GetParam().close) ASSERT_TRUE(x_->windows.close_window(window_));
    else x_->input.key_tap(XK_Escape);
    x_->input.click(window_, current.x + 1, current.y + 1);
    child().signal(SIGCONT);
    const ExitStatus status = expect_exit(child(), kPrompt);
    EXPECT_EQ(status.code, 0) << status.describe();
    std::vector<std::string> expected = before;
    expected.push_back("Got target");
    EXPECT_EQ(lines(), expected) << "the click behind the request was not handled";
    EXPECT_EQ(target_fills().size(), drawn + 1) << "the pass did not run to its end";
    const auto quits = program_->probe().calls("SDL_Quit");
    ASSERT_EQ(quits.size(), 1u) << "the media library is shut down once";
    EXPECT_GT(quits[0].t_us, target_fills().back().t_us) << "shut down before the pass ended";
}

INSTANTIATE_TEST_SUITE_P(Requests, DexterityEnding,
                         ::testing::Values(Ending{"Escape", false}, Ending{"WindowClose", true}),
                         [](const ::testing::TestParamInfo<Ending>& p) { return std::string(p.param.name); });

TEST_F(Dexterity, VideoThatCannotStartEndsWithStatusOne)
{
    LaunchOptions options;
    options.set_env["SDL_VIDEODRIVER"] = "nosuchdriver";
    program_ = &launch("dexterity_test", options);
    const ExitStatus status = expect_exit(child(), kPrompt);
    EXPECT_EQ(status.code, 1) << status.describe();
    EXPECT_EQ(child().stderr_text(), "Couldn't init video\n");
    EXPECT_TRUE(program_->probe().calls("SDL_Quit").empty()) << "nothing to shut down on this path";
}

TEST_F(Dexterity, ModeThatCannotBeSetEndsWithStatusOne)
{
    // sdl12-compat refuses a software mode on an 8-bit PseudoColor screen; the classic
    // library grants one there, and no other X server, driver or setting was found to
    // make it refuse a 640x480 window.
    if (on_classic_sdl()) GTEST_SKIP() << "no way known to make the classic library refuse the mode";
    XServer eight_bit(1024, 768, 8);
    LaunchOptions options;
    options.display = eight_bit.display();
    program_ = &launch("dexterity_test", options);
    const ExitStatus status = expect_exit(child(), kPrompt);
    EXPECT_EQ(status.code, 1) << status.describe();
    EXPECT_EQ(child().stderr_text(), "Can't set video mode\n");
    EXPECT_EQ(program_->probe().calls("SDL_Quit").size(), 1u);
}

}  // namespace
}  // namespace test_support
