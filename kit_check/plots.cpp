/*
 * Draws straight into a kit::Image that is returned by value. Signals take one of two paths:
 * draw_wave reduces the samples to one vertical bar per column, while power_spectrum windows
 * overlapping frames, transforms them with fft and averages the power that spectrum_picture then
 * turns into decibels. Target marks become plain lines. Nothing is blended, so a later stroke
 * covers an earlier one and the order of drawing decides what stays visible. vline, hline and put
 * clip to the image, so callers may pass coordinates beyond its edges.
 */
#include "plots.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>

namespace kit_check {

namespace {

const kit::Rgb kBackground{255, 255, 255};
const kit::Rgb kGrid{220, 220, 220};
const kit::Rgb kAxis{120, 120, 120};

void fill(kit::Image& image, kit::Rgb c)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.set(x, y, c);
}

// Takes its ends in either order and draws both of them.
void vline(kit::Image& image, int x, int y0, int y1, kit::Rgb c)
{
    if (x < 0 || x >= image.width()) return;
    if (y0 > y1) std::swap(y0, y1);
    for (int y = std::max(y0, 0); y <= std::min(y1, image.height() - 1); ++y) image.set(x, y, c);
}

void hline(kit::Image& image, int y, kit::Rgb c)
{
    if (y < 0 || y >= image.height()) return;
    for (int x = 0; x < image.width(); ++x) image.set(x, y, c);
}

// One waveform panel between rows top and top + h.
void draw_wave(kit::Image& image, const kit::Signal& s, double seconds, int top, int h, kit::Rgb colour)
{
    const int mid = top + h / 2;
    for (double t = 0.5; t < seconds; t += 0.5) vline(image, static_cast<int>(t / seconds * image.width()), top, top + h - 1, kGrid);
    hline(image, mid, kAxis);
    // Uses the signal's own rate, so signals of different rates share the time axis: 6 s at 22050
    // Hz over 1200 columns gives 110.25 samples a column.
    const double per_column = seconds * s.rate / static_cast<double>(image.width());
    for (int x = 0; x < image.width(); ++x) {
        const auto b = static_cast<size_t>(x * per_column), e = static_cast<size_t>((x + 1) * per_column);
        // A signal shorter than the axis leaves the remaining columns empty; a longer one is cut
        // at the right edge.
        if (b >= s.samples.size()) break;
        // Starting from zero makes the bar reach the middle line even where the samples lie on one
        // side of it.
        double lo = 0, hi = 0;
        // Reading one sample past the column's end joins neighbouring bars: at 110.25 a column,
        // column 0 reads 0 to 110 and column 1 reads 110 to 220.
        for (size_t i = b; i < std::min(e + 1, s.samples.size()); ++i) {
            lo = std::min(lo, s.samples[i]);
            hi = std::max(hi, s.samples[i]);
        }
        const double half = h / 2.0 - 2;  // pixels of the half-height the wave may use
        // Rows count downwards, hence the subtraction: with h = 179, half is 87.5 and a sample of
        // 1.0 reaches 87 rows above mid.
        vline(image, x, mid - static_cast<int>(hi * half), mid - static_cast<int>(lo * half), colour);
    }
}

// In-place forward transform; the length must be a power of two.
void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    // j is i with its bits reversed, counted up by carrying from the top bit down: for n = 8, i =
    // 1, 2, 3 give j = 4, 2, 6. The test i < j keeps a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * M_PI / static_cast<double>(len);
        const std::complex<double> w(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk(1);
            for (size_t k = 0; k < len / 2; ++k) {
                // Both values are read before either place is overwritten.
                const auto u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                wk *= w;
            }
        }
    }
}

// Mean power per bin over half-overlapping frames.
std::vector<double> power_spectrum(const kit::Signal& s, size_t n)
{
    // The samples are real, so the upper half of the bins would mirror the lower.
    std::vector<double> power(n / 2, 0.0);
    size_t frames = 0;
    // Whole frames only: 10000 samples with n = 4096 give frames at 0, 2048 and 4096. Fewer than n
    // samples give none, and the power stays zero.
    for (size_t start = 0; start + n <= s.samples.size(); start += n / 2, ++frames) {
        std::vector<std::complex<double>> a(n);
        for (size_t i = 0; i < n; ++i)
            a[i] = s.samples[start + i] * (0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1)));
        fft(a);
        for (size_t k = 0; k < n / 2; ++k) power[k] += std::norm(a[k]);
    }
    if (frames)
        for (auto& p : power) p /= static_cast<double>(frames);
    return power;
}

}  // namespace

kit::Image waveform_picture(const kit::Signal& file, const kit::Signal& recording, int width, int height)
{
    kit::Image image(width, height);
    fill(image, kBackground);
    // The floor keeps an empty file from causing a division by zero in draw_wave.
    const double seconds = std::max(file.seconds(), 0.001);
    draw_wave(image, file, seconds, 0, height / 2 - 1, kFileColour);
    hline(image, height / 2, kAxis);
    draw_wave(image, recording, seconds, height / 2 + 1, height / 2 - 1, kRecordingColour);
    return image;
}

kit::Image spectrum_picture(const kit::Signal& file, const kit::Signal& recording, double max_hz, int width, int height)
{
    kit::Image image(width, height);
    fill(image, kBackground);
    constexpr size_t kFrame = 4096;
    constexpr double kRangeDb = 80;
    for (double hz = 500; hz < max_hz; hz += 500) vline(image, static_cast<int>(hz / max_hz * width), 0, height - 1, kGrid);
    for (int db = 10; db < kRangeDb; db += 10) hline(image, static_cast<int>(db / kRangeDb * height), kGrid);

    const std::vector<double> spectra[2] = {power_spectrum(file, kFrame), power_spectrum(recording, kFrame)};
    const int rates[2] = {file.rate, recording.rate};
    // One peak serves both traces, so a difference in level between them stays visible; the tiny
    // start keeps the division below defined for silence.
    double top = 1e-30;
    for (const auto& sp : spectra)
        for (double p : sp) top = std::max(top, p);
    const kit::Rgb colours[2] = {kFileColour, kRecordingColour};
    for (int which = 0; which < 2; ++which) {
        const auto& sp = spectra[which];
        if (sp.empty() || rates[which] <= 0) continue;
        int last_y = -1;
        for (int x = 0; x < width; ++x) {
            const double hz = (x + 0.5) / width * max_hz;
            // Column 299 of 1200 at 4000 Hz is centred on 998.3 Hz, which at a rate of 22050 falls
            // in bin 185.
            const auto bin = static_cast<size_t>(hz / rates[which] * kFrame);
            // The bins end at half the signal's rate, and the trace ends there too.
            if (bin >= sp.size()) break;
            const double db = 10 * std::log10(std::max(sp[bin], 1e-30) / top);
            // The peak lies on row 0 and, at height 360, -40 dB on row 180; anything under -80 dB
            // is held on the bottom row.
            const int y = std::clamp(static_cast<int>(-db / kRangeDb * height), 0, height - 1);
            // The file's trace is drawn wide and the recording's thin over it, so
            // where they agree a blue edge shows on both sides of the orange line.
            const int from = last_y < 0 ? y : last_y;
            const int pad = which == 0 ? 2 : 0;
            for (int dx = 0; dx <= pad; ++dx)
                vline(image, x + dx, std::min(from, y) - pad, std::max(from, y) + pad, colours[which]);
            last_y = y;
        }
    }
    return image;
}

namespace {

void put(kit::Image& image, int x, int y, kit::Rgb c)
{
    if (x >= 0 && y >= 0 && x < image.width() && y < image.height()) image.set(x, y, c);
}

// A straight line, one pixel per step along the longer axis.
void line(kit::Image& image, int x0, int y0, int x1, int y1, kit::Rgb c)
{
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    // Both ends are drawn, and equal ends give a single pixel.
    for (int i = 0; i <= steps; ++i) {
        const double f = steps ? static_cast<double>(i) / steps : 0.0;
        put(image, static_cast<int>(std::lround(x0 + (x1 - x0) * f)), static_cast<int>(std::lround(y0 + (y1 - y0) * f)), c);
    }
}

}  // namespace

kit::Image targets_picture(const std::vector<TargetMark>& marks, int width, int height)
{
    kit::Image image(width, height);  // black, as the program's window
    for (const auto& m : marks) {
        const kit::Rgb c = m.outcome == TargetMark::Outcome::hit    ? kHitColour
                           : m.outcome == TargetMark::Outcome::miss ? kMissColour
                                                                    : kExpiredColour;
        const kit::Box& b = m.box;
        // The first pass lies on the box's own border, the second one pixel outside it.
        for (int edge = 0; edge < 2; ++edge) {  // two pixels wide
            line(image, b.x - edge, b.y - edge, b.x + b.w - 1 + edge, b.y - edge, c);
            line(image, b.x - edge, b.y + b.h - 1 + edge, b.x + b.w - 1 + edge, b.y + b.h - 1 + edge, c);
            line(image, b.x - edge, b.y - edge, b.x - edge, b.y + b.h - 1 + edge, c);
            line(image, b.x + b.w - 1 + edge, b.y - edge, b.x + b.w - 1 + edge, b.y + b.h - 1 + edge, c);
        }
        if (m.outcome == TargetMark::Outcome::expired) continue;
        line(image, b.x + b.w / 2, b.y + b.h / 2, m.click_x, m.click_y, c);
        line(image, m.click_x - 6, m.click_y, m.click_x + 6, m.click_y, kClickColour);
        line(image, m.click_x, m.click_y - 6, m.click_x, m.click_y + 6, kClickColour);
    }
    return image;
}

}  // namespace kit_check
