#include "x_pixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <cstddef>

#include "x_tree.h"

namespace kit {

namespace {

// Bits of a pixel value under a visual's mask, scaled to 0..255.
int channel(unsigned long pixel, unsigned long mask)
{
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<int>(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

Image XPixels::grab(const WindowInfo& w)
{
    return grab_region(w, 0, 0, w.width, w.height);
}

Image XPixels::grab_region(const WindowInfo& w, int left, int top, int width, int height)
{
    Display* d = c_.raw();
    const auto w_ = static_cast<unsigned>(width), h_ = static_cast<unsigned>(height);
    Window id = w.id;
    XImage* xi = XGetImage(d, id, left, top, w_, h_, AllPlanes, ZPixmap);
    if (!xi && (id = windows_.current(w)) != w.id) xi = XGetImage(d, id, left, top, w_, h_, AllPlanes, ZPixmap);
    if (!xi && c_.has_composite() && id != DefaultRootWindow(d)) {
        // Redirected by a compositing manager: the top-level window below the root is
        // drawn into a pixmap of its own (with its border), the window at its place in it.
        const Window top_window = below_root(d, id);
        XWindowAttributes a;
        Window child;
        int x = 0, y = 0;
        if (XGetWindowAttributes(d, top_window, &a) &&
            XTranslateCoordinates(d, id, top_window, left, top, &x, &y, &child)) {
            const Pixmap pixmap = XCompositeNameWindowPixmap(d, top_window);
            xi = XGetImage(d, pixmap, x + a.border_width, y + a.border_width, w_, h_, AllPlanes, ZPixmap);
            XFreePixmap(d, pixmap);
        }
    }
    if (!xi) {
        grab_error_ = "the X server returned no pixels of window " + hex_id(id) +
                      (c_.has_composite() ? " (its own contents nor its Composite pixmap)" : " (no Composite extension)");
        return {};
    }
    grab_error_.clear();
    Image image(width, height);
    // The visual's masks (24-bit TrueColor: 0xff0000, 0xff00, 0xff), else that layout.
    const bool masks = xi->red_mask && xi->green_mask && xi->blue_mask;
    const unsigned long red = masks ? xi->red_mask : 0xff0000, green = masks ? xi->green_mask : 0xff00,
                        blue = masks ? xi->blue_mask : 0xff;
    if (xi->bits_per_pixel == 32 && xi->byte_order == LSBFirst && red == 0xff0000 && green == 0xff00 && blue == 0xff) {
        // The usual layout, read straight from the data: the flash watcher grabs as fast
        // as the server answers, and XGetPixel would take longer than the grab.
        for (int y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const unsigned char*>(xi->data) + static_cast<long>(y) * xi->bytes_per_line;
            for (int x = 0; x < width; ++x) {
                const unsigned char* bgrx = row + static_cast<ptrdiff_t>(x) * 4;
                image.set(x, y, {bgrx[2], bgrx[1], bgrx[0]});
            }
        }
    } else {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned long p = XGetPixel(xi, x, y);
                image.set(x, y, {channel(p, red), channel(p, green), channel(p, blue)});
            }
    }
    XDestroyImage(xi);
    return image;
}

Image XPixels::grab_screen()
{
    Display* d = c_.raw();
    XWindowAttributes a;
    XGetWindowAttributes(d, DefaultRootWindow(d), &a);
    return grab(WindowInfo{DefaultRootWindow(d), 0, 0, a.width, a.height});
}

}  // namespace kit
