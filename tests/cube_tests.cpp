// cube_demo on a real X server: what it draws (read back from the screen), how fast it
// turns (from the angle of each frame, recorded by the probe library), and how it
// answers the keyboard, the window manager and start-up failures.
#include <X11/keysym.h>

#include <cmath>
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

    // Waits for `n` more frames than have been drawn so far.
    void wait_frames(size_t n)
    {
        const size_t now = program_->probe().calls("SDL_GL_SwapBuffers").size();
        ASSERT_TRUE(program_->probe().wait_for("SDL_GL_SwapBuffers", now + n, std::chrono::seconds(20)));
    }

    // Presses space and waits until the program has drawn a few frames after it.
    void toggle_and_settle()
    {
        x_->key_tap(XK_space);
        wait_frames(4);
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

}  // namespace
}  // namespace kit
