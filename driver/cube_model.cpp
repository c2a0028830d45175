#include "cube_model.h"

#include <algorithm>
#include <cmath>

namespace kit::cube {

namespace {

const Vec3 kCorners[8] = {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1},
                          {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}};
const Rgb kCornerColours[8] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {255, 255, 255},
                               {0, 255, 255}, {0, 0, 0},     {255, 255, 0}, {255, 0, 255}};
struct Face { const char* name; int v[4]; Vec3 normal; };  // two triangles: v0 v1 v2 and v0 v2 v3
const Face kFaces[6] = {{"front", {0, 1, 2, 3}, {0, 0, 1}},  {"right", {1, 5, 6, 2}, {1, 0, 0}},
                        {"back", {5, 4, 7, 6}, {0, 0, -1}},  {"left", {4, 0, 3, 7}, {-1, 0, 0}},
                        {"top", {3, 2, 6, 7}, {0, 1, 0}},    {"bottom", {1, 0, 4, 5}, {0, -1, 0}}};

// Faces seen more edge-on than this (cosine of the angle between the face's normal and
// the direction to the eye) are not sampled: their few pixels blur into the edges.
constexpr double kMinViewCosine = 0.35;

}  // namespace

Vec3 turned(const Vec3& p, double degrees)
{
    const double a = degrees * M_PI / 180.0;
    return {p.x * std::cos(a) + p.z * std::sin(a), p.y, -p.x * std::sin(a) + p.z * std::cos(a) - 5.0};
}

std::pair<double, double> project(const Vec3& e)
{
    const double f = 1.0 / std::tan(30.0 * M_PI / 180.0);
    const double aspect = static_cast<double>(kWidth) / kHeight;
    const double nx = f / aspect * e.x / -e.z;
    const double ny = f * e.y / -e.z;
    return {(nx + 1) / 2 * kWidth, (1 - ny) / 2 * kHeight};
}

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
        if (cos_view < kMinViewCosine) continue;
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

std::string mismatches(const Image& frame, double degrees)
{
    if (frame.width() != kWidth || frame.height() != kHeight)
        return "the frame is " + std::to_string(frame.width()) + "x" + std::to_string(frame.height()) + ", not " +
               std::to_string(kWidth) + "x" + std::to_string(kHeight) + "\n";
    std::string out;
    for (const auto& s : expected_samples(degrees)) {
        const Rgb got = frame.at(s.x, s.y);
        if (!got.near(s.expected, kColourTolerance))
            out += s.where + " face at (" + std::to_string(s.x) + "," + std::to_string(s.y) + "): got " + got.str() +
                   ", expected " + s.expected.str() + "\n";
    }
    // Outside the cube's outline the frame is black: nothing else is drawn.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{5, 5}, {634, 5}, {5, 474}, {634, 474}, {320, 60}, {320, 420}})
        if (!(frame.at(x, y) == Rgb{0, 0, 0}))
            out += "background at (" + std::to_string(x) + "," + std::to_string(y) + ") is " + frame.at(x, y).str() + "\n";
    return out;
}

std::vector<Frame> frames(const ProbeLog& probe)
{
    std::vector<Frame> out;
    double earliest = 0;
    for (const auto& c : probe.read()) {
        const double t = static_cast<double>(c.t_us) / 1000.0;
        // The program's own sleeps (one argument); the library's threads' are marked off_main.
        if (c.name == "SDL_Delay" && c.args.size() == 1) earliest = t + c.arg(0);
        if (c.name != "glRotatef") continue;
        out.push_back({c.arg(0), t, std::min(earliest, t)});
        earliest = t;
    }
    return out;
}

std::optional<double> presented_angle(const ProbeLog& probe)
{
    std::optional<double> drawing, presented;
    for (const auto& c : probe.read()) {
        if (c.name == "glRotatef") drawing = c.arg(0);
        if (c.name == "SDL_GL_SwapBuffers" && drawing) presented = drawing;
    }
    return presented;
}

double step(double from, double to)
{
    double d = to - from;
    if (d < -180) d += 360;
    return d;
}

bool TurnRate::within_tolerance(double tolerance) const
{
    return seconds > 0 && max_per_second >= kDegreesPerSecond * (1 - tolerance) &&
           min_per_second <= kDegreesPerSecond * (1 + tolerance);
}

TurnRate turn_rate(const std::vector<Frame>& f, size_t begin)
{
    TurnRate r;
    if (begin < 1 || f.size() < begin + 2) return r;
    // The angle drawn in frame k+1 is the angle of frame k advanced by the time between
    // the two frames' stopwatch readings, each taken between the frame's earliest_ms and t_ms.
    for (size_t k = begin; k + 1 < f.size(); ++k) r.degrees += step(f[k].angle, f[k + 1].angle);
    const Frame& first = f[begin - 1];
    const Frame& last = f[f.size() - 2];
    r.seconds = (last.t_ms - first.t_ms) / 1000.0;
    // The stopwatch counts whole milliseconds, and the media library truncates the
    // difference of the clock's nanoseconds toward zero, so each reading lies within 1 ms
    // of the time either way and a difference of two readings within 2 ms (seen: a 14 ms
    // step over at most 12.9 ms between the readings).
    const double longest = (last.t_ms - first.earliest_ms + kClockRoundingMs) / 1000.0;
    const double shortest = (last.earliest_ms - first.t_ms - kClockRoundingMs) / 1000.0;
    r.min_per_second = r.degrees / longest;
    r.max_per_second = shortest > 0 ? r.degrees / shortest : r.per_second();
    r.frames_per_second = static_cast<double>(f.size() - begin) / ((f.back().t_ms - f[begin].t_ms) / 1000.0);
    return r;
}

Resume resume_after(const std::vector<Frame>& f, double held)
{
    Resume r;
    if (f.empty()) return r;
    // The last run of frames at the held angle, and the first frame after it.
    size_t k = f.size() - 1;
    while (k > 0 && f[k - 1].angle != held) --k;
    if (k < 2) return r;
    while (k < f.size() && f[k].angle == held) ++k;
    if (k == f.size()) {
        r.outcome = Resume::Outcome::not_resumed;
        return r;
    }
    r.outcome = Resume::Outcome::resumed;
    // The angle drawn in frame k is frame k-1's advanced by the time between the
    // stopwatch readings of frames k-2 and k-1.
    r.longest_ms = f[k - 1].t_ms - f[k - 2].earliest_ms;
    r.step_degrees = step(f[k - 1].angle, f[k].angle);
    return r;
}

}  // namespace kit::cube
