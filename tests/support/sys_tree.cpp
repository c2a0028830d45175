/*
 * Builds an imitation of the kernel's /sys and /proc under a root folder, from plain files,
 * folders and symlinks. pci() returns the folder it made, and that path is handed to virtio(),
 * usb(), drm() or sound() to place something below it, so a parent is always made before its
 * children. link() and bind() add the cross references from class, bus and driver folders. sound()
 * also collects its text in cards_, so the card list grows with each call. has_sound_card() stands
 * apart: it reads the real machine's /proc.
 */
#include "sys_tree.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "child.h"

namespace test_support {
using namespace kit;

namespace {

namespace fs = std::filesystem;

// Adds the final line end itself, so callers pass their text without one.
void file(const std::string& path, const std::string& line)
{
    fs::create_directories(fs::path(path).parent_path());
    write_file(path, line + "\n");
}

}  // namespace

bool has_sound_card()
{
    std::istringstream in(fs::exists("/proc/asound/cards") ? read_file("/proc/asound/cards") : "");
    // A card's entry starts with its number after padding, as in " 0 [PCH". The indented second
    // line of an entry and the "--- no soundcards ---" notice start with other characters and are
    // passed over. A missing file reads as no cards.
    for (std::string line; std::getline(in, line);)
        if (const auto at = line.find_first_not_of(' '); at != std::string::npos && std::isdigit(static_cast<unsigned char>(line[at])))
            return true;
    return false;
}

SysTree::SysTree(std::string root) : root_(std::move(root))
{
    // These exist even with no device added, so a reader of the tree finds empty folders rather
    // than none.
    for (const char* d : {"sys/devices/pci0000:00", "sys/class/drm", "sys/class/sound", "sys/bus/pci/devices"})
        fs::create_directories(root_ + "/" + d);
}

// The kernel's sysfs links are relative, so the tree can stand anywhere.
void SysTree::link(const std::string& at, const std::string& to) const
{
    fs::create_directories(fs::path(at).parent_path());
    // The target is worked out from the two paths alone: sys/class/sound/card0 pointing to
    // sys/devices/x becomes ../../devices/x. Both paths must start from the same root, and the
    // target need not exist yet. create_symlink throws if the link is already there, so the same
    // device cannot be added twice.
    fs::create_symlink(fs::path(to).lexically_relative(fs::path(at).parent_path()), at);
}

void SysTree::bind(const std::string& device, const std::string& bus, const std::string& driver) const
{
    const std::string bus_dir = root_ + "/sys/bus/" + bus;
    fs::create_directories(bus_dir);
    link(device + "/subsystem", bus_dir);
    // Without a driver the device still has its subsystem link, but no driver link, as for
    // hardware that nothing has claimed.
    if (driver.empty()) return;
    const std::string driver_dir = bus_dir + "/drivers/" + driver;
    fs::create_directories(driver_dir);
    link(device + "/driver", driver_dir);
    // The way back from driver to device, named after the device's folder, as in
    // drivers/amdgpu/0000:03:00.0.
    link(driver_dir + "/" + fs::path(device).filename().string(), device);
}

std::string SysTree::pci(const std::string& address, const std::string& vendor, const std::string& device,
                         const std::string& class_code, const std::string& driver, const std::string& bridge)
{
    // The bridge is a path returned by an earlier pci() call, and the new function is nested
    // inside it. The bus folder linked below stays flat, with every function side by side.
    std::string dir = (bridge.empty() ? root_ + "/sys/devices/pci0000:00" : bridge) + "/" + address;
    file(dir + "/vendor", vendor);
    file(dir + "/device", device);
    file(dir + "/class", class_code);
    bind(dir, "pci", driver);
    link(root_ + "/sys/bus/pci/devices/" + address, dir);
    return dir;
}

std::string SysTree::virtio(const std::string& pci_function, const std::string& name, const std::string& device,
                            const std::string& driver)
{
    // The virtio device sits inside its PCI function and has a driver on the virtio bus, separate
    // from the one given to pci(). Returning its folder lets a card be placed under it instead of
    // under the function.
    std::string dir = pci_function + "/" + name;
    file(dir + "/vendor", "0x1af4");
    file(dir + "/device", device);
    bind(dir, "virtio", driver);
    return dir;
}

// Makes three levels, the root hub, the device and its interface, and returns the interface, since
// that is where the given driver is bound. A tree takes one such call, because the hub's links
// would already exist at a second.
std::string SysTree::usb(const std::string& controller, const std::string& port, const std::string& vendor,
                         const std::string& product, const std::string& driver)
{
    const std::string hub = controller + "/usb1";
    file(hub + "/idVendor", "1d6b");  // the Linux Foundation's root hub
    file(hub + "/idProduct", "0002");
    bind(hub, "usb", "usb");
    const std::string dev = hub + "/" + port;
    file(dev + "/idVendor", vendor);
    file(dev + "/idProduct", product);
    bind(dev, "usb", "usb");
    // With port 1-2 this is 1-2:1.0, meaning configuration 1, interface 0.
    std::string interface = dev + "/" + port + ":1.0";
    file(interface + "/bInterfaceClass", "01");  // audio
    bind(interface, "usb", driver);
    return interface;
}

void SysTree::drm(const std::string& device, int card, bool render_node, const std::vector<std::string>& connectors)
{
    const std::string name = "card" + std::to_string(card);
    const std::string dir = device + "/drm/" + name;
    fs::create_directories(dir);
    link(dir + "/device", device);
    link(dir + "/subsystem", root_ + "/sys/class/drm");
    link(root_ + "/sys/class/drm/" + name, dir);
    for (const auto& c : connectors) {
        // Connector folders carry the card's name, so DP-1 on card 0 becomes card0-DP-1, both
        // below the card and in the class folder.
        const std::string connector = dir + "/" + name + "-" + c;
        file(connector + "/status", "disconnected");
        link(root_ + "/sys/class/drm/" + name + "-" + c, connector);
    }
    if (!render_node) return;
    // Render nodes are numbered from 128, so card 1 has renderD129.
    const std::string render = "renderD" + std::to_string(128 + card);
    fs::create_directories(device + "/drm/" + render);
    link(device + "/drm/" + render + "/device", device);
    link(root_ + "/sys/class/drm/" + render, device + "/drm/" + render);
}

void SysTree::sound(const std::string& device, int index, const std::string& id, const std::string& alsa_driver,
                    const std::string& short_name, const std::string& long_name, bool plays)
{
    const std::string name = "card" + std::to_string(index);
    const std::string dir = device + "/sound/" + name;
    file(dir + "/id", id);
    file(dir + "/number", std::to_string(index));
    link(dir + "/device", device);
    link(root_ + "/sys/class/sound/" + name, dir);
    // As the kernel prints it: "%2i [%-15s]: %s - %s", then the long name indented.
    char line[256];
    std::snprintf(line, sizeof line, "%2i [%-15s]: %s - %s\n", index, id.c_str(), alsa_driver.c_str(), short_name.c_str());
    // The 22 spaces are the width of what precedes the driver's name: 2 for the number, 2 for the
    // space and bracket, 15 for the id, 3 for the closing bracket, colon and space.
    cards_ += line + std::string(22, ' ') + long_name + "\n";
    // The whole list is written again for each card, in the order of the calls. Its last line end
    // is cut because file() adds one.
    file(root_ + "/proc/asound/cards", cards_.substr(0, cards_.size() - 1));
    if (plays) file(root_ + "/proc/asound/" + name + "/pcm0p/sub0/status", "closed");
}

void SysTree::holds(int index, int pid, const std::string& program, bool playing)
{
    const std::string process = root_ + "/proc/" + std::to_string(pid);
    file(process + "/comm", program);
    // A playing program is found through owner_pid in the substream's status, one that only holds
    // the card through its open control device. The figures agree with each other: appl_ptr 547696
    // less hw_ptr 545776 is the delay of 1920.
    if (playing) {
        // As the kernel prints an open substream's status.
        file(root_ + "/proc/asound/card" + std::to_string(index) + "/pcm0p/sub0/status",
             "state: RUNNING\nowner_pid   : " + std::to_string(pid) + "\ntrigger_time: 5021.117647218\n"
             "tstamp      : 5032.484233171\ndelay       : 1920\navail       : 2400\navail_max   : 2432\n-----\n"
             "hw_ptr      : 545776\nappl_ptr    : 547696");
        return;
    }
    fs::create_directories(process + "/fd");
    // The number depends on the card, so one process can hold cards 0 and 1 as descriptors 20 and
    // 21.
    const std::string fd = process + "/fd/" + std::to_string(20 + index);
    fs::create_symlink("/dev/snd/controlC" + std::to_string(index), fd);  // dangling here, as the tree has no /dev
}

// Stands for sound support that is loaded but has no card, unlike a fresh tree, which has no
// /proc/asound at all.
void SysTree::alsa_without_cards()
{
    file(root_ + "/proc/asound/cards", "--- no soundcards ---");
}

void add_amd_workstation(SysTree& tree)
{
    // The port comes first because its path is the bridge for both the graphics function and the
    // HDMI sound function, .0 and .1 of one device.
    const std::string port = tree.pci("0000:00:01.1", "0x1022", "0x1483", "0x060400", "pcieport");
    const std::string gpu = tree.pci("0000:03:00.0", "0x1002", "0x73df", "0x030000", "amdgpu", port);
    tree.drm(gpu, 0, true, {"DP-1", "HDMI-A-1"});
    const std::string hdmi = tree.pci("0000:03:00.1", "0x1002", "0xab28", "0x040300", "snd_hda_intel", port);
    const std::string hda = tree.pci("0000:00:1f.3", "0x8086", "0xa348", "0x040300", "snd_hda_intel");
    // The onboard sound is card 0 and is added before the HDMI card, which keeps the list in
    // number order.
    tree.sound(hda, 0, "PCH", "HDA-Intel", "HDA Intel PCH", "HDA Intel PCH at 0xfe610000 irq 145");
    tree.sound(hdmi, 1, "HDMI", "HDA-Intel", "HDA ATI HDMI", "HDA ATI HDMI at 0xfcea0000 irq 146");
}

}  // namespace test_support
