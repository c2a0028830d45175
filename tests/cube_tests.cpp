// cube_demo on a real X server: what it draws (read back from the screen), how fast it
// turns (from the angle of each frame, recorded by the probe library), and how it
// answers the keyboard, the window manager and start-up failures.
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <thread>

#include "kit_test.h"

namespace kit {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr double kDegreesPerSecond = 96.0;

// An independent model of the picture: the cube's corners and colours, projected the
// way the program's fixed pipeline does (60 degree field of view, the cube 5 units away,
// turned about the vertical axis), so a frame can be checked at any recorded angle.
struct Vec3 { double x, y, z; };
const Vec3 kCorners[8] = {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1},
                          {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}};
const Rgb kCornerColours[8] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {255, 255, 255},
                               {0, 255, 255}, {0, 0, 0},     {255, 255, 0}, {255, 0, 255}};
struct Face { const char* name; int v[4]; Vec3 normal; };  // two triangles: v0 v1 v2 and v0 v2 v3
const Face kFaces[6] = {{"front", {0, 1, 2, 3}, {0, 0, 1}},  {"right", {1, 5, 6, 2}, {1, 0, 0}},
                        {"back", {5, 4, 7, 6}, {0, 0, -1}},  {"left", {4, 0, 3, 7}, {-1, 0, 0}},
                        {"top", {3, 2, 6, 7}, {0, 1, 0}},    {"bottom", {1, 0, 4, 5}, {0, -1, 0}}};

Vec3 turned(const Vec3& p, double degrees)
{
    const double a = degrees * M_PI / 180.0;
    return {p.x * std::cos(a) + p.z * std::sin(a), p.y, -p.x * std::sin(a) + p.z * std::cos(a) - 5.0};
}

// Window pixel of an eye-space point.
std::pair<double, double> project(const Vec3& e)
{
    const double f = 1.0 / std::tan(30.0 * M_PI / 180.0);
    const double aspect = static_cast<double>(kWidth) / kHeight;
    const double nx = f / aspect * e.x / -e.z;
    const double ny = f * e.y / -e.z;
    return {(nx + 1) / 2 * kWidth, (1 - ny) / 2 * kHeight};
}

struct Sample { std::string where; int x, y; Rgb expected; };

// Points well inside each face that faces the viewer, with the colour smooth shading
// gives them (barycentric blend of the triangle's corner colours), at a given angle.
std::vector<Sample> expected_samples(double degrees)
{
    std::vector<Sample> out;
    const double weights[3][3] = {{0.6, 0.2, 0.2}, {0.2, 0.6, 0.2}, {0.2, 0.2, 0.6}};
    for (const Face& face : kFaces) {
        // The face's normal, turned with the cube, against the direction to the eye
        // (at the origin) from the face's centre, which for a cube of edge 2 is the
        // normal itself: hidden faces and faces seen nearly edge-on are not sampled.
        const double a = degrees * M_PI / 180.0;
        const Vec3 normal = {face.normal.x * std::cos(a) + face.normal.z * std::sin(a), face.normal.y,
                             -face.normal.x * std::sin(a) + face.normal.z * std::cos(a)};
        const Vec3 centre = turned(face.normal, degrees);
        const double cos_view = -(normal.x * centre.x + normal.y * centre.y + normal.z * centre.z) /
                                std::sqrt(centre.x * centre.x + centre.y * centre.y + centre.z * centre.z);
        if (cos_view < 0.35) continue;
        const int tris[2][3] = {{face.v[0], face.v[1], face.v[2]}, {face.v[0], face.v[2], face.v[3]}};
        for (const auto& tri : tris)
            for (const auto& w : weights) {
                Vec3 p{0, 0, 0};
                double r = 0, g = 0, b = 0;
                for (int k = 0; k < 3; ++k) {
                    p.x += w[k] * kCorners[tri[k]].x;
                    p.y += w[k] * kCorners[tri[k]].y;
                    p.z += w[k] * kCorners[tri[k]].z;
                    r += w[k] * kCornerColours[tri[k]].r;
                    g += w[k] * kCornerColours[tri[k]].g;
                    b += w[k] * kCornerColours[tri[k]].b;
                }
                const auto [sx, sy] = project(turned(p, degrees));
                out.push_back({face.name, static_cast<int>(sx), static_cast<int>(sy),
                               {static_cast<int>(std::lround(r)), static_cast<int>(std::lround(g)),
                                static_cast<int>(std::lround(b))}});
            }
    }
    return out;
}

// Compares a frame with the model at `degrees`; returns a description of every mismatch.
std::string mismatches(const Image& frame, double degrees)
{
    std::string out;
    for (const auto& s : expected_samples(degrees)) {
        const Rgb got = frame.at(s.x, s.y);
        if (!got.near(s.expected, 24))
            out += s.where + " face at (" + std::to_string(s.x) + "," + std::to_string(s.y) + "): got " + got.str() +
                   ", expected " + s.expected.str() + "\n";
    }
    // Outside the cube's outline the frame is black: nothing else is drawn.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{5, 5}, {634, 5}, {5, 474}, {634, 474}, {320, 60}, {320, 420}})
        if (!(frame.at(x, y) == Rgb{0, 0, 0}))
            out += "background at (" + std::to_string(x) + "," + std::to_string(y) + ") is " + frame.at(x, y).str() + "\n";
    return out;
}

class CubeDemo : public KitTest {
protected:
    // Starts cube_demo and waits until its first frames are on screen.
    void start()
    {
        program_ = &launch("cube_demo");
        window_ = launch_with_window_for(*program_);
        ASSERT_TRUE(program_->probe().wait_for("SDL_GL_SwapBuffers", 3, std::chrono::seconds(20)))
            << "no frames drawn; stderr:\n" << program_->child().stderr_text();
        x_->focus(window_);
    }

    WindowInfo launch_with_window_for(KitProgram& p)
    {
        auto w = x_->wait_for_window(kWidth, kHeight, std::chrono::seconds(20));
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

    // One drawn frame: the angle it was drawn at and when (the probe's timestamp of
    // its glRotatef call, which follows the frame's stopwatch call directly).
    struct Frame { double angle; double t_ms; };
    std::vector<Frame> frames() const
    {
        std::vector<Frame> out;
        for (const auto& c : program_->probe().calls("glRotatef")) out.push_back({c.arg(0), static_cast<double>(c.t_us) / 1000.0});
        return out;
    }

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
    ASSERT_TRUE(program_->probe().wait_for("SDL_GL_SwapBuffers", 1, std::chrono::seconds(20)));
    program_->child().signal(SIGSTOP);
    const auto rotations = angles();
    ASSERT_FALSE(rotations.empty());
    EXPECT_EQ(rotations[0], 0.0) << "the first frame is drawn at angle 0";
    if (rotations.size() > 1) {
        EXPECT_EQ(rotations[1], 0.0) << "the first frame leaves the angle at 0";
    }

    const Image frame = x_->grab(window_);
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

// The step from one frame's angle to the next, brought back across 360.
double step(double from, double to)
{
    double d = to - from;
    if (d < -180) d += 360;
    return d;
}

TEST_F(CubeDemo, TurnsAtNinetySixDegreesPerSecondByMeasuredTime)
{
    start();
    const auto begin = frames().size();
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < 3500ms && program_->child().running()) wait_frames(20);
    const auto f = frames();
    ASSERT_GT(f.size(), begin + 30) << "too few frames to measure";

    // The angle drawn in frame k+1 is the angle of frame k advanced by the time between
    // the two frames' stopwatch readings, which the glRotatef timestamps bracket.
    double turned_total = 0;
    for (size_t k = begin; k + 1 < f.size(); ++k) {
        EXPECT_GE(f[k].angle, 0.0);
        EXPECT_LE(f[k].angle, 360.0);
        turned_total += step(f[k].angle, f[k + 1].angle);
    }
    const double elapsed_s = (f[f.size() - 2].t_ms - f[begin - 1].t_ms) / 1000.0;
    const double rate = turned_total / elapsed_s;
    RecordProperty("degrees_per_second", std::to_string(rate));
    RecordProperty("frames_per_second", std::to_string(static_cast<double>(f.size() - begin) / ((f.back().t_ms - f[begin].t_ms) / 1000.0)));
    EXPECT_NEAR(rate, kDegreesPerSecond, kDegreesPerSecond * 0.005)
        << "turned " << turned_total << " degrees in " << elapsed_s << " s";
}

TEST_F(CubeDemo, PauseHoldsThePictureWhileFramesGoOnAndResumesWithoutAJump)
{
    start();
    for (int round = 0; round < 3; ++round) {
        wait_frames(15 + static_cast<size_t>(round) * 10);  // a different angle each round

        // Pause on the key press; the release does nothing.
        x_->key_down(XK_space);
        wait_frames(4);
        const double held = angles().back();
        x_->key_up(XK_space);
        const size_t swaps_paused = program_->probe().calls("SDL_GL_SwapBuffers").size();
        wait_frames(15);
        EXPECT_GE(program_->probe().calls("SDL_GL_SwapBuffers").size(), swaps_paused + 15)
            << "frames go on being drawn while paused";
        auto a = angles();
        for (size_t k = a.size() - 12; k < a.size(); ++k) EXPECT_EQ(a[k], held) << "round " << round;

        // The picture stands still, and it is the cube at the angle the probe recorded.
        const Image first = x_->grab(window_);
        wait_frames(3);
        const Image second = x_->grab(window_);
        EXPECT_TRUE(first.same_as(second)) << "the paused picture changed";
        keep_image("paused-" + std::to_string(round), second);
        EXPECT_EQ(mismatches(second, held), "") << "at " << held << " degrees";

        // Resume: the first step covers only the time since the frame before it.
        x_->key_tap(XK_space);
        wait_frames(5);
        const auto f = frames();
        size_t k = f.size() - 1;
        while (k > 0 && f[k - 1].angle != held) --k;
        ASSERT_GT(k, 0u);
        while (k < f.size() && f[k].angle == held) ++k;
        ASSERT_LT(k, f.size()) << "did not resume";
        const double frame_ms = f[k - 1].t_ms - f[k - 2].t_ms;
        EXPECT_LE(step(f[k - 1].angle, f[k].angle), kDegreesPerSecond * (frame_ms + 2) / 1000.0)
            << "the cube jumped on resuming (frame period " << frame_ms << " ms)";
    }
}

TEST_F(CubeDemo, TwoSpacePressesInOneDrainLeaveItTurning)
{
    start();
    wait_frames(5);
    const size_t before = frames().size();
    // The program is held (SIGSTOP) while the presses are sent, so that both wait in its
    // queue for the same drain. They are a few milliseconds apart: the media library
    // takes a release and press with the same timestamp for the keyboard's auto-repeat.
    hold_program();
    x_->key_tap(XK_space);
    std::this_thread::sleep_for(5ms);
    x_->key_tap(XK_space);
    release_program();
    wait_frames(15);
    const auto f = frames();
    for (size_t k = before; k + 1 < f.size(); ++k)
        EXPECT_GT(step(f[k].angle, f[k + 1].angle), 0.0) << "frame " << k + 1 << " did not turn";
}

TEST_F(CubeDemo, EscapeInABurstOfEventsEndsAtOnceWithStatusZero)
{
    start();
    hold_program();  // the whole burst waits for one drain
    for (int i = 0; i < 20; ++i) x_->move_pointer(window_, 100 + i, 100 + i);
    x_->key_tap(XK_space);
    x_->key_tap(XK_a);
    x_->key_tap(XK_Escape);
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(3ms);
        x_->key_tap(XK_space);
    }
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
    start();
    ASSERT_TRUE(x_->close_window(window_)) << "the window does not take WM_DELETE_WINDOW";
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
}  // namespace kit
