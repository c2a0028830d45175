/*
 * Keeps pixels as one row-major array, three bytes each, and answers colour questions by scanning
 * it. Counting and bounding go through Rgb::near, which applies the tolerance to each channel
 * separately; same_as compares the raw bytes. PNG output is built wholly in memory before
 * write_png hands it to write_file_whole, so a failed encoding never reaches the disk.
 */
#include "image.h"

#include <cstdlib>
#include <png.h>
#include <stdexcept>

#include "whole_files.h"

namespace kit {

bool Rgb::near(const Rgb& o, int tolerance) const
{
    return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance && std::abs(b - o.b) <= tolerance;
}

std::string Rgb::str() const
{
    return "(" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + ")";
}

std::string Box::str() const
{
    return std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
}

Rgb Image::at(int x, int y) const
{
    // The caller keeps x and y inside the image. At width 640, pixel (2, 1) starts at byte (640 +
    // 2) * 3 = 1926.
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3;
    return {rgb_[i], rgb_[i + 1], rgb_[i + 2]};
}

void Image::set(int x, int y, Rgb c)
{
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3;
    // Channels must be 0 to 255: the cast keeps the low eight bits, so 256 would become 0.
    rgb_[i] = static_cast<uint8_t>(c.r);
    rgb_[i + 1] = static_cast<uint8_t>(c.g);
    rgb_[i + 2] = static_cast<uint8_t>(c.b);
}

long Image::count(Rgb colour, int tolerance) const
{
    long n = 0;
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
            if (at(x, y).near(colour, tolerance)) ++n;
    return n;
}

long Image::count_lit() const
{
    return static_cast<long>(width_) * height_ - count({0, 0, 0});
}

Box Image::bounds_of(Rgb colour, int tolerance) const
{
    // The box starts inside out, so the first match sets all four edges, and x1 stays -1 without
    // one.
    int x0 = width_, y0 = height_, x1 = -1, y1 = -1;
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
            if (at(x, y).near(colour, tolerance)) {
                if (x < x0) x0 = x;
                if (x > x1) x1 = x;
                if (y < y0) y0 = y;
                if (y > y1) y1 = y;
            }
    if (x1 < 0) return {};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

bool Image::same_as(const Image& other, int tolerance) const
{
    if (width_ != other.width_ || height_ != other.height_) return false;
    for (size_t i = 0; i < rgb_.size(); ++i)
        if (std::abs(rgb_[i] - other.rgb_[i]) > tolerance) return false;
    return true;
}

namespace {

void append_png(png_structp png, png_bytep data, png_size_t size)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

// Given a null flush function, libpng would use its default, which treats the io pointer as a
// FILE*.
void flush_png(png_structp) {}

}  // namespace

std::string Image::png() const
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back here, so this comes before the calls that write;
    // png_jmpbuf is reached only with a non-null png.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return "";
    }
    png_set_write_fn(png, &out, append_png, flush_png);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width_), static_cast<png_uint_32>(height_), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height_; ++y)
        png_write_row(png, const_cast<png_bytep>(&rgb_[static_cast<size_t>(y * width_) * 3]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

bool Image::write_png(const std::string& path) const
{
    const std::string bytes = png();
    if (bytes.empty()) return false;
    try {
        write_file_whole(path, bytes);
    } catch (const std::runtime_error&) {
        return false;
    }
    return true;
}

}  // namespace kit
