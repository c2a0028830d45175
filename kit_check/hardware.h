// The machine's GPUs and sound cards, as the kernel lists them in sysfs and procfs (no
// root needed): what the report names beside what the run actually drew on and played
// into, so a run on a private virtual display or a null sink can say which hardware it
// did not exercise.
#pragma once

#include <string>
#include <vector>

#include "hardware_types.h"

namespace kit_check {

// The hardware a report names (report_format/hardware_types.h).
using report_format::Gpu;
using report_format::Hardware;
using report_format::SoundCard;

// The folder that stands in for "/" when reading sys/ and proc/: KIT_SYS_ROOT, or "/".
std::string sys_root();

// Reads the GPUs (each DRM card, and each PCI display controller without one) and the
// sound cards (/proc/asound/cards, with each card's driver from sysfs) under `root`.
Hardware read_hardware(const std::string& root = sys_root());

// The cards listed in the text of /proc/asound/cards (an empty text: no ALSA, no card),
// with their index, id and name.
std::vector<SoundCard> parse_asound_cards(const std::string& text);

}  // namespace kit_check
