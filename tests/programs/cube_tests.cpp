// cube_demo on a real X server: what it draws (read back from the screen), how fast it
// turns (from the angle of each frame, recorded by the probe library), and how it
// answers the keyboard, the window manager and start-up failures.
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <csignal>

#include "cube_model.h"
#include "kit_test.h"

namespace test_support {
using namespace kit;
namespace {

using cube::kDegreesPerSecond;
using cube::kHeight;
using cube::kWidth;
using cube::mismatches;
using cube::project;
using cube::step;
using cube::turned;

class CubeDemo : public KitTest {
protected:
    // Starts cube_demo and waits until its first frames are on screen.
    void start()
    {
        program_ = &launch("cube_demo");
        window_ = launch_with_window_for(*program_);
        ASSERT_NE(window_.id, 0u) << "cube_demo showed no window";
        ASSERT_TRUE(program_->probe().wait_for("SDL_GL_SwapBuffers", 3, std::chrono::seconds(20)))
            << "no frames drawn; stderr:\n" << program_->child().stderr_text();
        x_->input.focus(window_);
    }

    WindowInfo launch_with_window_for(KitProgram& p)
    {
        auto w = x_->windows.wait_for_window(p.child().pid(), kWidth, kHeight, std::chrono::seconds(20));
        if (!w) {
            ADD_FAILURE() << "no 640x480 window; stderr:\n" << p.child().stderr_text();
            return {};
        }
        watch(*w);
        return *w;
    }

    std::vector<double> angles() const
    {
        std::vector<double> out;
        for (const auto& c : program_->probe().calls("glRotatef")) out.push_back(c.arg(0));
        return out;
    }

    std::vector<cube::Frame> frames() const { return cube::frames(program_->probe()); }

    // Stops the program between two of its calls, so input sent meanwhile waits in its
    // queue; releasing it lets one drain find all of it.
    void hold_program() { program_->child().signal(SIGSTOP); }
    void release_program()
    {
        x_->sync();
        program_->child().signal(SIGCONT);
    }

    // The program's own calls, without the library's reads of its settings.
    std::vector<ProbeCall> program_calls() const
    {
        auto calls = program_->probe().read();
        calls.erase(std::remove_if(calls.begin(), calls.end(), [](const ProbeCall& c) { return c.name == "getenv"; }),
                    calls.end());
        return calls;
    }

    // Waits for `n` more frames than have been drawn so far.
    void wait_frames(size_t n)
    {
        const size_t now = program_->probe().calls("SDL_GL_SwapBuffers").size();
        ASSERT_TRUE(program_->probe().wait_for("SDL_GL_SwapBuffers", now + n, std::chrono::seconds(20)))
            << "the program stopped drawing frames";
    }

    KitProgram* program_ = nullptr;
    WindowInfo window_;
};

TEST_F(CubeDemo, FirstFrameShowsTheFrontFaceAloneAtAngleZero)
{
    // The program is stopped (SIGSTOP) as soon as its first swap is recorded, so the
    // screen still holds the first frame when it is read.
    program_ = &launch("cube_demo");
    window_ = launch_with_window_for(*program_);
    ASSERT_NE(window_.id, 0u) << "cube_demo showed no window";
    ASSERT_TRUE(program_->probe().wait_for("SDL_GL_SwapBuffers", 1, std::chrono::seconds(20)));
    program_->child().signal(SIGSTOP);
    const auto rotations = angles();
    ASSERT_FALSE(rotations.empty());
    EXPECT_EQ(rotations[0], 0.0) << "the first frame is drawn at angle 0";
    if (rotations.size() > 1) {
        EXPECT_EQ(rotations[1], 0.0) << "the first frame leaves the angle at 0";
    }

    const Image frame = x_->pixels.grab(window_);
    keep_image("first-frame", frame);
    const double shown = rotations.back();  // the frame on screen when it was read
    EXPECT_EQ(mismatches(frame, shown), "");
    if (shown == 0.0) {
        // The corners of the front face, a few pixels inside: red bottom-left, green
        // bottom-right, blue top-right, white top-left; just outside it, black.
        const auto [left, top] = project(turned({-1, 1, 1}, 0));
        const auto [right, bottom] = project(turned({1, -1, 1}, 0));
        const int l = static_cast<int>(left) + 4, t = static_cast<int>(top) + 4;
        const int r = static_cast<int>(right) - 4, b = static_cast<int>(bottom) - 4;
        EXPECT_TRUE(frame.at(l, b).near({255, 0, 0}, 40)) << "bottom-left " << frame.at(l, b).str();
        EXPECT_TRUE(frame.at(r, b).near({0, 255, 0}, 40)) << "bottom-right " << frame.at(r, b).str();
        EXPECT_TRUE(frame.at(r, t).near({0, 0, 255}, 40)) << "top-right " << frame.at(r, t).str();
        EXPECT_TRUE(frame.at(l, t).near({255, 255, 255}, 40)) << "top-left " << frame.at(l, t).str();
        EXPECT_EQ(frame.at(l - 8, (t + b) / 2), (Rgb{0, 0, 0}));
        EXPECT_EQ(frame.at(r + 8, (t + b) / 2), (Rgb{0, 0, 0}));
        EXPECT_EQ(frame.at((l + r) / 2, t - 8), (Rgb{0, 0, 0}));
        EXPECT_EQ(frame.at((l + r) / 2, b + 8), (Rgb{0, 0, 0}));
    }
    program_->child().signal(SIGCONT);
}

TEST_F(CubeDemo, TurnsAtNinetySixDegreesPerSecondByMeasuredTime)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const auto begin = frames().size();
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < 3500ms && program_->child().running()) ASSERT_NO_FATAL_FAILURE(wait_frames(20));
    const auto f = frames();
    ASSERT_GT(f.size(), begin + 30) << "too few frames to measure";

    for (size_t k = begin; k + 1 < f.size(); ++k) {
        EXPECT_GE(f[k].angle, 0.0);
        EXPECT_LE(f[k].angle, 360.0);
    }
    const cube::TurnRate rate = cube::turn_rate(f, begin);
    RecordProperty("degrees_per_second", std::to_string(rate.per_second()));
    RecordProperty("frames_per_second", std::to_string(rate.frames_per_second));
    EXPECT_TRUE(rate.within_tolerance())
        << "turned " << rate.degrees << " degrees in " << rate.seconds << " s: between " << rate.min_per_second
        << " and " << rate.max_per_second << " degrees per second, " << kDegreesPerSecond << " within "
        << cube::kRateTolerance * 100 << " % expected";
}

TEST_F(CubeDemo, PauseHoldsThePictureWhileFramesGoOnAndResumesWithoutAJump)
{
    ASSERT_NO_FATAL_FAILURE(start());
    for (int round = 0; round < 3; ++round) {
        ASSERT_NO_FATAL_FAILURE(wait_frames(15 + static_cast<size_t>(round) * 10));  // a different angle each round

        // Pause on the key press; the release does nothing.
        x_->input.key_down(XK_space);
        ASSERT_NO_FATAL_FAILURE(wait_frames(4));
        const double held = angles().back();
        x_->input.key_up(XK_space);
        const size_t swaps_paused = program_->probe().calls("SDL_GL_SwapBuffers").size();
        ASSERT_NO_FATAL_FAILURE(wait_frames(15));
        EXPECT_GE(program_->probe().calls("SDL_GL_SwapBuffers").size(), swaps_paused + 15)
            << "frames go on being drawn while paused";
        auto a = angles();
        for (size_t k = a.size() - 12; k < a.size(); ++k) EXPECT_EQ(a[k], held) << "round " << round;

        // The picture stands still, and it is the cube at the angle the probe recorded.
        const Image first = x_->pixels.grab(window_);
        ASSERT_NO_FATAL_FAILURE(wait_frames(3));
        const Image second = x_->pixels.grab(window_);
        EXPECT_TRUE(first.same_as(second)) << "the paused picture changed";
        keep_image("paused-" + std::to_string(round), second);
        EXPECT_EQ(mismatches(second, held), "") << "at " << held << " degrees";

        // Resume: the first step covers only the time since the frame before it.
        x_->input.key_tap(XK_space);
        ASSERT_NO_FATAL_FAILURE(wait_frames(5));
        const cube::Resume resume = cube::resume_after(frames(), held);
        ASSERT_NE(resume.outcome, cube::Resume::Outcome::held_not_found);
        ASSERT_EQ(resume.outcome, cube::Resume::Outcome::resumed) << "did not resume";
        EXPECT_LE(resume.step_degrees, resume.allowed_degrees())
            << "the cube jumped on resuming (at most " << resume.longest_ms << " ms between the frames)";
    }
}

TEST_F(CubeDemo, TwoSpacePressesInOneDrainLeaveItTurning)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(wait_frames(5));
    const size_t before = frames().size();
    // The program is held (SIGSTOP) while the presses are sent, so that both wait in its
    // queue for the same drain (the harness spaces them so they are not taken for the
    // keyboard's auto-repeat).
    hold_program();
    x_->input.key_tap(XK_space);
    x_->input.key_tap(XK_space);
    release_program();
    ASSERT_NO_FATAL_FAILURE(wait_frames(15));
    const auto f = frames();
    for (size_t k = before; k + 1 < f.size(); ++k)
        EXPECT_GT(step(f[k].angle, f[k + 1].angle), 0.0) << "frame " << k + 1 << " did not turn";
}

TEST_F(CubeDemo, EscapeInABurstOfEventsEndsAtOnceWithStatusZero)
{
    ASSERT_NO_FATAL_FAILURE(start());
    hold_program();  // the whole burst waits for one drain
    for (int i = 0; i < 20; ++i) x_->input.move_pointer(window_, 100 + i, 100 + i);
    x_->input.key_tap(XK_space);
    x_->input.key_tap(XK_a);
    x_->input.key_tap(XK_Escape);
    for (int i = 0; i < 5; ++i) x_->input.key_tap(XK_space);
    release_program();
    const ExitStatus status = expect_exit(program_->child(), 10s);
    EXPECT_EQ(status.code, 0) << status.describe();
    // The drain that met Escape returned without its 10 ms sleep and drew nothing more.
    const auto calls = program_calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.back().name, "SDL_Quit");
    EXPECT_EQ(calls[calls.size() - 2].name, "SDL_GL_SwapBuffers");
    EXPECT_EQ(program_->child().stderr_text(), "");
}

TEST_F(CubeDemo, ClosingTheWindowEndsWithStatusZero)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(x_->windows.close_window(window_)) << "the window does not take WM_DELETE_WINDOW";
    const ExitStatus status = expect_exit(program_->child(), 10s);
    EXPECT_EQ(status.code, 0) << status.describe();
    EXPECT_EQ(program_calls().back().name, "SDL_Quit");
}

// sdl12-compat's OpenGL scaling (drawing off-screen and copying to the window) is off
// unless the user turns it on; the classic library has no such layer.
TEST_F(CubeDemo, AsksSdl12CompatForUnscaledOpenGLUnlessTheUserSetIt)
{
    if (on_classic_sdl()) GTEST_SKIP() << "the classic library has no OpenGL scaling";
    for (const char* user_value : {"", "1"}) {
        LaunchOptions o;
        if (*user_value) o.set_env["SDL12COMPAT_OPENGL_SCALING"] = user_value;
        KitProgram& p = launch("cube_demo", o);
        ASSERT_TRUE(p.probe().wait_for("SDL_GL_SwapBuffers", 1, 20s)) << p.child().stderr_text();
        std::string seen;
        for (const auto& c : p.probe().calls("getenv"))
            if (c.args.at(0) == "SDL12COMPAT_OPENGL_SCALING") seen = c.args.at(1);
        EXPECT_EQ(seen, *user_value ? user_value : "0") << "user value '" << user_value << "'";
        p.child().kill_now();
    }
}

struct StartupFailure {
    const char* video_driver;
    const char* line_start;
    bool quits;  // SDL_Quit is called on this path
};

std::ostream& operator<<(std::ostream& out, const StartupFailure& f)
{
    return out << "SDL_VIDEODRIVER=" << f.video_driver;
}

class CubeDemoStartup : public KitTest, public ::testing::WithParamInterface<StartupFailure> {};

TEST_P(CubeDemoStartup, FailsWithItsLineAndStatusOne)
{
    LaunchOptions o;
    o.set_env["SDL_VIDEODRIVER"] = GetParam().video_driver;
    KitProgram& p = launch("cube_demo", o);
    const ExitStatus status = expect_exit(p.child(), 20s);
    EXPECT_EQ(status.code, 1) << status.describe();
    const std::string err = p.child().stderr_text();
    EXPECT_EQ(err.rfind(GetParam().line_start, 0), 0u) << err;
    EXPECT_GT(err.size(), std::string(GetParam().line_start).size()) << "the library's error text is missing";
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.back(), '\n');
    bool quit = false;
    for (const auto& c : p.probe().read()) quit = quit || c.name == "SDL_Quit";
    EXPECT_EQ(quit, GetParam().quits);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CubeDemoStartup,
    ::testing::Values(StartupFailure{"nosuchdriver", "Video initialization failed: ", false},
                      StartupFailure{"dummy", "Video mode set failed: ", true}),
    [](const auto& param_info) { return std::string(param_info.param.video_driver); });

}  // namespace
}  // namespace test_support
