/*
 * Puts a GPU, a sound card or a part of the software stack into a short phrase, falling back step
 * by step where a field is empty.
 */
#include "hardware_types.h"

#include <utility>

namespace report_format {

std::string describe(const Gpu& gpu)
{
    // The name wins, then the PCI ids, then the card: ids "1002" and "73df" without a name give
    // "PCI device 1002:73df".
    std::string what = !gpu.name.empty()        ? gpu.name
                       : !gpu.vendor_id.empty() ? "PCI device " + gpu.vendor_id + ":" + gpu.device_id
                                                : "the GPU of " + gpu.card;
    return what + " (" + (gpu.driver.empty() ? "no driver" : gpu.driver) + ")";
}

std::string describe(const SoundCard& card)
{
    return card.name + (card.driver.empty() ? "" : " (" + card.driver + ")");
}

std::string role_words(const std::string& role)
{
    static const std::pair<const char*, const char*> kWords[] = {{"opengl_driver", "OpenGL driver"},
                                                                 {"x_server", "X server"},
                                                                 {"sdl", "SDL"},
                                                                 {"sound_server", "Sound server"},
                                                                 {"pulse_client", "PulseAudio client library"}};
    for (const auto& [id, words] : kWords)
        if (role == id) return words;
    // A role the table lacks is shown by its id.
    return role;
}

std::string describe(const StackPart& part)
{
    // The package alone decides here; a part whose file is known but whose package is not still
    // gets its reason.
    if (part.package.empty()) return part.why.empty() ? "not from a package" : part.why;
    // Drops the architecture: "libgl1-mesa-dri:amd64" becomes "libgl1-mesa-dri". Without a colon
    // find() gives npos, and substr() keeps the whole name.
    return part.package.substr(0, part.package.find(':')) + " " + part.version;
}

}  // namespace report_format
