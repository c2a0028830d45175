// Reading the window tree and window properties: the small Xlib look-ups that finding
// windows, reading their pixels and placing them share.
#pragma once

#include <optional>
#include <vector>

typedef struct _XDisplay Display;  // NOLINT(bugprone-reserved-identifier): Xlib's own name

namespace kit {

// Up to `most` 32-bit property values (windows, cardinals), as many as the window has.
std::vector<unsigned long> long_properties(Display* d, unsigned long w, unsigned long name, unsigned long type, long most);
// One 32-bit property value (a window, a cardinal), if the window has it.
std::optional<unsigned long> long_property(Display* d, unsigned long w, unsigned long name, unsigned long type);
// The window's parent, or 0 once it is gone.
unsigned long parent_of(Display* d, unsigned long w);
// Whether a window manager manages the window (it has WM_STATE).
bool has_wm_state(Display* d, unsigned long w, unsigned long wm_state);
// The managed window (a client's top-level window) at or below `w`, or 0.
unsigned long managed_in(Display* d, unsigned long w, unsigned long wm_state);
// The ancestor of `w` just below the root (or `w` itself).
unsigned long below_root(Display* d, unsigned long w);

}  // namespace kit
