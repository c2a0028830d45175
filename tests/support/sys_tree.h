// A fake machine's sysfs and procfs under a folder of the test's, laid out as the kernel
// lays them out, for code that reads the hardware under KIT_SYS_ROOT: devices as folders
// under sys/devices (PCI functions below the host bridge pci0000:00, virtio and USB
// devices below the PCI function they hang from), sys/class and sys/bus entries as
// relative symlinks into them, each device's `subsystem` link to its bus and `driver`
// link into sys/bus/BUS/drivers/NAME, and proc/asound/cards as ALSA prints it.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// Whether this machine itself has a sound card (a card's line in /proc/asound/cards).
bool has_sound_card();

class SysTree {
public:
    explicit SysTree(std::string root);
    const std::string& root() const { return root_; }

    // A PCI function ("0000:03:00.0") with its ids and class as sysfs writes them
    // ("0x1002", "0x73df", "0x030000"), bound to `driver` (empty: none). It sits below the
    // host bridge, or below `bridge` (another function's folder, as a GPU sits behind a
    // PCIe port). Returns its folder.
    std::string pci(const std::string& address, const std::string& vendor, const std::string& device,
                    const std::string& class_code, const std::string& driver, const std::string& bridge = "");
    // A virtio device ("virtio0") on a virtio PCI function, with virtio's own ids
    // (vendor "0x1af4", device "0x0010" for a GPU), bound to `driver`. Returns its folder.
    std::string virtio(const std::string& pci_function, const std::string& name, const std::string& device,
                       const std::string& driver);
    // A USB device on port `port` ("1-2") of the root hub usb1 of a host controller (a PCI
    // function's folder), with its ids ("0d8c", "0014"), and its first interface
    // ("1-2:1.0") bound to `driver`. Returns the interface's folder.
    std::string usb(const std::string& controller, const std::string& port, const std::string& vendor,
                    const std::string& product, const std::string& driver);
    // A DRM card on a device: drm/cardN with its connectors ("HDMI-A-1", as
    // drm/cardN/cardN-HDMI-A-1 and sys/class/drm/cardN-HDMI-A-1), and, with
    // `render_node`, drm/renderD(128+N); each in sys/class/drm.
    void drm(const std::string& device, int card, bool render_node, const std::vector<std::string>& connectors = {});
    // An ALSA card on a device: sound/cardN (with its id and number), sys/class/sound/cardN,
    // and its two lines in proc/asound/cards ("HDA-Intel", "HDA Intel PCH", and the long name);
    // with `plays`, its playback device proc/asound/cardN/pcm0p, closed (nobody has it open).
    void sound(const std::string& device, int index, const std::string& id, const std::string& alsa_driver,
               const std::string& short_name, const std::string& long_name, bool plays = true);
    // A process `pid` named `program` (proc/PID/comm) holding card `index`: with `playing`,
    // the card's playback device is open and running, owned by it (pcm0p/sub0/status);
    // else it only keeps the card's control device open (proc/PID/fd/N ->
    // /dev/snd/controlCN), as a sound server does while its sink is suspended.
    void holds(int index, int pid, const std::string& program, bool playing);
    // ALSA loaded with no card: proc/asound/cards says so.
    void alsa_without_cards();

private:
    void link(const std::string& at, const std::string& to) const;
    void bind(const std::string& device, const std::string& bus, const std::string& driver) const;

    std::string root_;
    std::string cards_;  // proc/asound/cards so far
};

// A workstation as a real one is laid out: an AMD Radeon RX 6700 XT (Navi 22) behind a
// PCIe port, bound to amdgpu with card0 and renderD128 and two connectors; the board's
// HDA (card 0, "HDA Intel PCH") and the GPU's HDMI audio (card 1, "HDA ATI HDMI"), both
// snd_hda_intel.
void add_amd_workstation(SysTree& tree);

}  // namespace test_support
