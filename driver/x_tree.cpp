/*
 * Wraps single Xlib queries about properties and the window tree, frees the lists Xlib allocates,
 * and turns a failed query into an empty, zero or false result. Nothing is remembered, so each
 * call asks the server again, and the walks up and down the tree cost at least one round trip per
 * window.
 */
#include "x_tree.h"

#include <X11/Xlib.h>

namespace kit {

std::vector<unsigned long> long_properties(Display* d, unsigned long w, unsigned long name, unsigned long type, long most)
{
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(d, w, name, 0, most, False, type, &actual, &format, &n, &left, &data) != Success)
        return values;
    // Xlib hands over 32-bit items as an array of long, 8 bytes each on 64-bit Linux, hence the
    // cast. A property of another type reports its actual type but no values.
    if (data && actual == type && format == 32)
        values.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + n);
    if (data) XFree(data);
    return values;
}

std::optional<unsigned long> long_property(Display* d, unsigned long w, unsigned long name, unsigned long type)
{
    const auto values = long_properties(d, w, name, type, 1);
    if (values.size() != 1) return std::nullopt;
    return values.front();
}

unsigned long parent_of(Display* d, unsigned long w)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    return parent;
}

bool has_wm_state(Display* d, unsigned long w, unsigned long wm_state)
{
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    // A read of length 0 with any type fetches no contents; the actual type stays None only when
    // the property does not exist.
    const bool managed = XGetWindowProperty(d, w, wm_state, 0, 0, False, AnyPropertyType, &actual, &format, &n, &left,
                                            &data) == Success && actual != None;
    if (data) XFree(data);
    return managed;
}

unsigned long managed_in(Display* d, unsigned long w, unsigned long wm_state)
{
    if (has_wm_state(d, w, wm_state)) return w;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count))
        for (unsigned int i = 0; i < count && !found; ++i) found = managed_in(d, children[i], wm_state);
    if (children) XFree(children);
    return found;
}

unsigned long below_root(Display* d, unsigned long w)
{
    Window out = w;
    // A parent of 0 ends the walk, so the root itself, or a window already gone, comes back
    // unchanged.
    for (Window p = parent_of(d, w); p && p != DefaultRootWindow(d); p = parent_of(d, p)) out = p;
    return out;
}

}  // namespace kit
