// The machine's GPUs and sound cards, as the kernel lists them in sysfs and procfs (no
// root needed): what the report names beside what the run actually drew on and played
// into, so a run on a private virtual display or a null sink can say which hardware it
// did not exercise.
#pragma once

#include <string>
#include <vector>

namespace kit_check {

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

// The folder that stands in for "/" when reading sys/ and proc/: KIT_SYS_ROOT, or "/".
std::string sys_root();

// Reads the GPUs (each DRM card, and each PCI display controller without one) and the
// sound cards (/proc/asound/cards, with each card's driver from sysfs) under `root`.
Hardware read_hardware(const std::string& root = sys_root());

// The cards listed in the text of /proc/asound/cards (an empty text: no ALSA, no card),
// with their index, id and name.
std::vector<SoundCard> parse_asound_cards(const std::string& text);

// "AMD Radeon RX 6700 XT (amdgpu)": the GPU's name (or its ids) and its driver, for a line.
std::string describe(const Gpu& gpu);
// "HDA Intel PCH (snd_hda_intel)".
std::string describe(const SoundCard& card);

}  // namespace kit_check
