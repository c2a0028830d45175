// The machine's GPUs and sound cards, and OpenGL as the display reported it, as a report
// holds them (kit-check reads them: kit_check/hardware.h, machine.h), and the words a
// page gives each.
#pragma once

#include <string>
#include <vector>

namespace report_format {

struct Gpu {
    std::string card;         // the DRM card, "card0"; empty for a display controller no DRM driver took
    std::string vendor_id;    // PCI ids as lspci -n shows them, "1002"; empty off PCI (a platform GPU)
    std::string device_id;    // "73df"
    std::string name;         // from pci.ids: "Advanced Micro Devices, Inc. [AMD/ATI] Navi 22 [...]"; empty when unknown
    std::string driver;       // the kernel driver bound to it, "amdgpu"; empty when none is
    std::string render_node;  // "renderD128"; empty when its driver offers none
};

struct SoundCard {
    int index = 0;            // ALSA's card number
    std::string id;           // ALSA's id, "PCH"
    std::string name;         // "HDA Intel PCH"
    std::string driver;       // the kernel driver, "snd_hda_intel", "snd-usb-audio"; empty when unknown
    std::string vendor_id;    // of the PCI device, or of the USB device the card is an interface of
    std::string device_id;
};

struct Hardware {
    std::vector<Gpu> gpus;
    std::vector<SoundCard> sound_cards;
};

// OpenGL as a GLX context on `display` reports it: its renderer, version and vendor
// strings (empty when the context reports none) and whether rendering is direct; or,
// when no context could be made, `error` saying why.
struct OpenGl {
    std::string renderer, version, vendor;
    bool direct = false;
    std::string error;
};
// A part of the software stack the run went through: the file (a library a program
// mapped, the executable of a server kit-check talked to) and the Debian package that
// installed it, with its version.
struct StackPart {
    std::string role;     // "opengl_driver", "x_server", "sdl", "sound_server", "pulse_client"
    std::string file;     // empty when it could not be seen (see why)
    std::string package;  // "libgl1-mesa-dri:amd64"; empty when none is known (see why)
    std::string version;  // the package's installed version, "22.3.6-1+deb12u1"; empty without one
    std::string why;      // why there is no file or no package ("not from a package"); empty with both
};

// The stack: the kernel (uname) and the parts with their packages.
struct Stack {
    std::string kernel_release;  // "6.1.0-18-amd64"
    std::string kernel_version;  // "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)"
    std::string packages_error;  // why no package could be looked up (no dpkg-query); empty when it answered
    std::vector<StackPart> parts;
};
// "OpenGL driver", "X server", ...: a part's role as a page names it.
std::string role_words(const std::string& role);
// "libgl1-mesa-dri 22.3.6-1+deb12u1", or "not from a package" and the like.
std::string describe(const StackPart& part);

// "AMD Radeon RX 6700 XT (amdgpu)": the GPU's name (or its ids) and its driver, for a line.
std::string describe(const Gpu& gpu);
// "HDA Intel PCH (snd_hda_intel)".
std::string describe(const SoundCard& card);

}  // namespace report_format
