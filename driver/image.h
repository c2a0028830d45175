// Pixels read back from the screen, and what the checks ask of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kit {

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
    bool near(const Rgb& o, int tolerance) const;
    std::string str() const;
};

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    std::string str() const;
};

class Image {
public:
    Image() = default;
    Image(int width, int height) : width_(width), height_(height), rgb_(static_cast<size_t>(width * height) * 3) {}
    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ == 0; }
    Rgb at(int x, int y) const;
    void set(int x, int y, Rgb c);
    const std::vector<uint8_t>& rgb() const { return rgb_; }

    // Pixels within `tolerance` of `colour`.
    long count(Rgb colour, int tolerance = 0) const;
    // Pixels that are not black.
    long count_lit() const;
    // The smallest box holding every pixel within `tolerance` of `colour`, or an empty box.
    Box bounds_of(Rgb colour, int tolerance = 0) const;
    bool same_as(const Image& other, int tolerance = 0) const;

    // The image as a PNG file's bytes (libpng); empty if libpng cannot make them.
    std::string png() const;
    // Writes the image as a PNG file, whole or not at all; false if it cannot.
    bool write_png(const std::string& path) const;

private:
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> rgb_;
};

}  // namespace kit
