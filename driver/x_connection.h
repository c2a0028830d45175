// kit-check's own connection to the X server, which the XClient's parts share: the
// display, the extensions it has, atoms, syncing and server timestamps.
// Every request that triggers something in the server is followed by XSync, unless the
// caller batches a flood (set_autosync(false)) and syncs once after.
#pragma once

#include <string>

typedef struct _XDisplay Display;  // NOLINT(bugprone-reserved-identifier): Xlib's own name

namespace kit {

class XConnection {
public:
    // Opens the display; throws when it cannot, or when the server has no XTEST.
    explicit XConnection(const std::string& display);
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    Display* raw() { return display_; }
    unsigned long root();
    unsigned long atom(const char* name);

    // Sends requests queued so far and waits until the server has handled them.
    void sync();
    // Syncs, or only flushes while a flood batches its requests.
    void maybe_sync();
    void set_autosync(bool on) { autosync_ = on; }
    bool autosync() const { return autosync_; }

    // The current server time, from a zero-length change to a property of a window of
    // this connection's own (0 if the server does not answer within a second).
    unsigned long server_time();

    bool has_xres() const { return xres_; }            // X-Resource 1.2 (client ids)
    bool has_composite() const { return composite_; }  // Composite 0.2 (window pixmaps)

private:
    Display* display_ = nullptr;
    bool autosync_ = true;
    bool xres_ = false;
    bool composite_ = false;
    unsigned long stamp_window_ = 0;  // our own unmapped window, for server timestamps
};

// An X id as people read it: "0x1a00006".
std::string hex_id(unsigned long id);

}  // namespace kit
