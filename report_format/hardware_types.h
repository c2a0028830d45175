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
// "AMD Radeon RX 6700 XT (amdgpu)": the GPU's name (or its ids) and its driver, for a line.
std::string describe(const Gpu& gpu);
// "HDA Intel PCH (snd_hda_intel)".
std::string describe(const SoundCard& card);

}  // namespace report_format
