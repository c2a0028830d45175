#include "hardware.h"

// libpci's header declares C functions without saying so.
extern "C" {
#include <pci/pci.h>
}

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace kit_check {

namespace {

namespace fs = std::filesystem;

// How the kernel lays them out (as on a workstation with an AMD GPU and two HDA cards):
//   sys/class/drm/card0 -> ../../devices/pci0000:00/0000:00:01.1/0000:03:00.0/drm/card0
//   sys/class/drm/card0-HDMI-A-1 (a connector; not a card), sys/class/drm/renderD128
//   sys/devices/.../0000:03:00.0/{vendor,device,class}   "0x1002", "0x73df", "0x030000"
//   sys/devices/.../0000:03:00.0/driver -> ../../../../bus/pci/drivers/amdgpu
//   sys/devices/.../0000:03:00.0/subsystem -> ../../../../bus/pci
//   sys/devices/.../0000:03:00.0/drm/{card0,renderD128}
//   sys/class/sound/card0 -> ../../devices/pci0000:00/0000:00:1f.3/sound/card0
//   proc/asound/cards: " 0 [PCH            ]: HDA-Intel - HDA Intel PCH" and a long name.
// A virtio GPU's DRM device is a virtio device (sys/devices/.../0000:00:02.0/virtio0,
// subsystem virtio, driver virtio_gpu) whose PCI ids are its parent's; a USB sound card's
// device is a USB interface (.../usb1/1-2/1-2:1.0, driver snd-usb-audio) whose ids are
// the USB device's above it (1-2/idVendor, idProduct).

std::string read_line(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

// "0x1002" (sysfs) or "1002" (USB): four lowercase hex digits, as lspci -n shows them.
std::string hex_id(std::string id)
{
    if (id.rfind("0x", 0) == 0) id.erase(0, 2);
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return id;
}

// The name of the folder a link leads to ("amdgpu" for a driver link); empty without one.
std::string link_name(const fs::path& link)
{
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    return ec ? "" : target.filename().string();
}

// The number after `prefix` when `name` is the prefix and digits only ("card12" -> 12), else -1.
int numbered(const std::string& name, const std::string& prefix)
{
    if (name.size() <= prefix.size() || name.rfind(prefix, 0) != 0) return -1;
    const std::string digits = name.substr(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) return -1;
    return std::atoi(digits.c_str());
}

// The entries of a sys/class folder named prefix and a number, in the kernel's order.
std::vector<std::pair<int, fs::path>> numbered_entries(const fs::path& folder, const std::string& prefix)
{
    std::vector<std::pair<int, fs::path>> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (const int n = numbered(e.path().filename().string(), prefix); n >= 0) out.emplace_back(n, e.path());
    std::sort(out.begin(), out.end());
    return out;
}

struct BusIds {
    std::string vendor, device;
    fs::path pci;  // the PCI device the ids came from; empty when they came from elsewhere
};

// The ids of the bus device `dev` is or hangs from: the first PCI device, or USB device
// (not interface: those carry no ids), on the way up towards sys/devices.
BusIds bus_ids(fs::path dev, const fs::path& devices)
{
    if (devices.empty()) return {};
    for (; dev.string().rfind(devices.string() + "/", 0) == 0; dev = dev.parent_path()) {
        const std::string subsystem = link_name(dev / "subsystem");
        if (subsystem == "pci" && fs::exists(dev / "vendor"))
            return {hex_id(read_line(dev / "vendor")), hex_id(read_line(dev / "device")), dev};
        if (subsystem == "usb" && fs::exists(dev / "idVendor"))
            return {hex_id(read_line(dev / "idVendor")), hex_id(read_line(dev / "idProduct")), {}};
    }
    return {};
}

fs::path resolved(const fs::path& p)
{
    std::error_code ec;
    const fs::path c = fs::canonical(p, ec);
    return ec ? fs::path() : c;
}

// libpci's messages: its warnings and debugging said nowhere (a missing pci.ids leaves the
// names empty); its errors, which must not return (a pci.ids it cannot parse), end
// kit-check as a check that could not run.
void pci_quiet(char*, ...) {}
PCI_NONRET void pci_fatal(char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::fputs("kit-check: libpci: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputs("\n", stderr);
    va_end(args);
    std::exit(2);
}

// Names from Debian's pci.ids through libpci ("Vendor Device", or the vendor alone when
// the device is not listed); empty when neither is.
class PciNames {
public:
    PciNames() : access_(pci_alloc())
    {
        // Set by pci_init, which is for reading the bus and not needed for names.
        access_->error = pci_fatal;
        access_->warning = pci_quiet;
        access_->debug = pci_quiet;
    }
    ~PciNames() { pci_cleanup(access_); }
    PciNames(const PciNames&) = delete;
    PciNames& operator=(const PciNames&) = delete;

    std::string lookup(const std::string& vendor, const std::string& device)
    {
        if (vendor.empty()) return "";
        const int v = static_cast<int>(std::strtol(vendor.c_str(), nullptr, 16));
        const int d = static_cast<int>(std::strtol(device.c_str(), nullptr, 16));
        // The file alone (not udev's hwdb, not the network), and nothing when it is not there.
        constexpr int kFlags = PCI_LOOKUP_NO_NUMBERS | PCI_LOOKUP_NO_HWDB;
        char buf[512];
        if (const char* both = pci_lookup_name(access_, buf, sizeof buf, kFlags | PCI_LOOKUP_VENDOR | PCI_LOOKUP_DEVICE, v, d))
            return both;
        if (const char* alone = pci_lookup_name(access_, buf, sizeof buf, kFlags | PCI_LOOKUP_VENDOR, v))
            return alone;
        return "";
    }

private:
    pci_access* access_;
};

}  // namespace

std::string sys_root()
{
    const char* root = std::getenv("KIT_SYS_ROOT");
    return root && *root ? root : "/";
}

std::vector<SoundCard> parse_asound_cards(const std::string& text)
{
    // " 0 [PCH            ]: HDA-Intel - HDA Intel PCH", then an indented long name.
    std::vector<SoundCard> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find_first_not_of(' ');
        const auto open = line.find(" [");
        const auto close = line.find("]: ");
        if (first == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[first])) || open == std::string::npos ||
            close == std::string::npos || close < open)
            continue;
        SoundCard card;
        card.index = std::atoi(line.c_str() + first);
        card.id = line.substr(open + 2, close - open - 2);
        card.id.erase(card.id.find_last_not_of(' ') + 1);
        const auto dash = line.find(" - ", close);
        card.name = dash == std::string::npos ? line.substr(close + 3) : line.substr(dash + 3);
        out.push_back(card);
    }
    return out;
}

Hardware read_hardware(const std::string& root)
{
    const fs::path r(root);
    const fs::path devices = resolved(r / "sys/devices");
    Hardware hw;
    PciNames names;

    std::set<fs::path> pci_with_card;
    for (const auto& [n, entry] : numbered_entries(r / "sys/class/drm", "card")) {
        const fs::path dev = resolved(entry / "device");
        if (dev.empty()) continue;
        Gpu gpu;
        gpu.card = entry.filename().string();
        const BusIds ids = bus_ids(dev, devices);
        gpu.vendor_id = ids.vendor;
        gpu.device_id = ids.device;
        gpu.name = names.lookup(ids.vendor, ids.device);
        if (!ids.pci.empty()) pci_with_card.insert(ids.pci);
        gpu.driver = link_name(dev / "driver");
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dev / "drm", ec))
            if (numbered(e.path().filename().string(), "renderD") >= 0) gpu.render_node = e.path().filename().string();
        hw.gpus.push_back(gpu);
    }
    // Display controllers (PCI class 03) no DRM card stands for: one without a driver, or
    // NVIDIA's bound to nvidia without nvidia-drm loaded. They draw nothing for X's GLX
    // through Mesa, but the GPU is there.
    std::vector<fs::path> controllers;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(r / "sys/bus/pci/devices", ec)) {
        const fs::path dev = resolved(e.path());
        if (!dev.empty() && read_line(dev / "class").rfind("0x03", 0) == 0 && !pci_with_card.count(dev)) controllers.push_back(dev);
    }
    std::sort(controllers.begin(), controllers.end());
    for (const auto& dev : controllers) {
        Gpu gpu;
        gpu.vendor_id = hex_id(read_line(dev / "vendor"));
        gpu.device_id = hex_id(read_line(dev / "device"));
        gpu.name = names.lookup(gpu.vendor_id, gpu.device_id);
        gpu.driver = link_name(dev / "driver");
        hw.gpus.push_back(gpu);
    }

    std::ifstream cards(r / "proc/asound/cards");
    hw.sound_cards = parse_asound_cards(std::string(std::istreambuf_iterator<char>(cards), {}));
    for (auto& card : hw.sound_cards) {
        const fs::path dev = resolved(r / "sys/class/sound" / ("card" + std::to_string(card.index)) / "device");
        if (dev.empty()) continue;
        card.driver = link_name(dev / "driver");
        const BusIds ids = bus_ids(dev, devices);
        card.vendor_id = ids.vendor;
        card.device_id = ids.device;
    }
    return hw;
}

}  // namespace kit_check
