#include "hardware_types.h"

namespace report_format {

std::string describe(const Gpu& gpu)
{
    std::string what = !gpu.name.empty()        ? gpu.name
                       : !gpu.vendor_id.empty() ? "PCI device " + gpu.vendor_id + ":" + gpu.device_id
                                                : "the GPU of " + gpu.card;
    return what + " (" + (gpu.driver.empty() ? "no driver" : gpu.driver) + ")";
}

std::string describe(const SoundCard& card)
{
    return card.name + (card.driver.empty() ? "" : " (" + card.driver + ")");
}

}  // namespace report_format
