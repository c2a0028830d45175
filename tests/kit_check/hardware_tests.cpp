// kit-check's hardware reader over fake machines laid out as the kernel lays them out
// (tests/support/sys_tree.h): the GPUs with their ids, pci.ids names, drivers and render nodes,
// and the sound cards with their ALSA ids, names, drivers and bus ids.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "child.h"
#include "hardware.h"
#include "sys_tree.h"

namespace kit_check {
namespace {

// Flattens what was read into one text, a line for each GPU and then one for each sound card, so
// that a single comparison covers every field, the number of devices and their order. The machine
// test below builds a fake tree, reads it and compares this text; the second test hands the parser
// its text directly. An empty field stays visible: a GPU without a DRM card prints "gpu
// 10de:2206", with two spaces, and ends in "render=".
std::string listed(const Hardware& hw)
{
    std::ostringstream out;
    for (const auto& g : hw.gpus)
        out << "gpu " << g.card << " " << g.vendor_id << ":" << g.device_id << " \"" << g.name << "\" driver=" << g.driver
            << " render=" << g.render_node << "\n";
    for (const auto& c : hw.sound_cards)
        out << "sound " << c.index << " [" << c.id << "] \"" << c.name << "\" driver=" << c.driver << " " << c.vendor_id << ":"
            << c.device_id << "\n";
    return out.str();
}

// Joined with ":02.0" this gives 0000:00:02.0. Devices on bus 01 are spelled out in full instead.
const std::string kHost = "0000:00";  // the host bridge's functions: 0000:00:DD.F

TEST(Hardware, ReadsTheGpusAndSoundCardsAsTheKernelListsThem)
{
    struct Case {
        const char* machine;
        // A std::function, so that a case can give either a named builder or a lambda.
        std::function<void(test_support::SysTree&)> build;
        // The whole text, so a device listed in excess, such as a bridge, fails the case as a
        // missing one does.
        std::string expected;
    };
    const Case cases[] = {
        {"an AMD workstation: amdgpu behind a PCIe port; the board's HDA and the GPU's HDMI audio",
         test_support::add_amd_workstation,
         "gpu card0 1002:73df \"Advanced Micro Devices, Inc. [AMD/ATI] Navi 22 [Radeon RX 6700/6700 XT/6750 XT / "
         "6800M/6850M XT]\" driver=amdgpu render=renderD128\n"
         "sound 0 [PCH] \"HDA Intel PCH\" driver=snd_hda_intel 8086:a348\n"
         "sound 1 [HDMI] \"HDA ATI HDMI\" driver=snd_hda_intel 1002:ab28\n"},
        {"Intel's integrated GPU on i915, with connectors that are not cards",
         [](test_support::SysTree& t) {
             // The string pci() returns is handed to drm() as the card's device. Then come the
             // card's number, whether it has a render node, and its connectors.
             t.drm(t.pci(kHost + ":02.0", "0x8086", "0x3e92", "0x030000", "i915"), 0, true, {"DP-1", "HDMI-A-1", "eDP-1"});
         },
         "gpu card0 8086:3e92 \"Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]\" driver=i915 render=renderD128\n"},
        {"NVIDIA on nouveau",
         [](test_support::SysTree& t) {
             // The inner pci() call runs first and gives the port the GPU sits behind. The port,
             // 8086:1901 of class 0x0604, must get no line of its own.
             t.drm(t.pci("0000:01:00.0", "0x10de", "0x1c82", "0x030000", "nouveau", t.pci(kHost + ":01.0", "0x8086", "0x1901",
                                                                                          "0x060400", "pcieport")),
                   0, true, {"DVI-D-1"});
         },
         "gpu card0 10de:1c82 \"NVIDIA Corporation GP107 [GeForce GTX 1050 Ti]\" driver=nouveau render=renderD128\n"},
        // NVIDIA's own driver: the PCI function is bound to nvidia (nvidia.ko); nvidia-drm,
        // when loaded, registers a DRM device on it with DRIVER_GEM | DRIVER_RENDER (and
        // DRIVER_MODESET only with modeset=1), so card0 and renderD128 both appear, with no
        // connectors unless modeset=1. Without nvidia-drm there is no DRM card at all: the
        // GPU is only a PCI display controller bound to nvidia (and /dev/nvidia0).
        {"NVIDIA on its own driver, nvidia-drm loaded",
         [](test_support::SysTree& t) { t.drm(t.pci(kHost + ":03.0", "0x10de", "0x2206", "0x030000", "nvidia"), 0, true); },
         "gpu card0 10de:2206 \"NVIDIA Corporation GA102 [GeForce RTX 3080]\" driver=nvidia render=renderD128\n"},
        {"NVIDIA on its own driver without nvidia-drm: no DRM card",
         [](test_support::SysTree& t) { t.pci(kHost + ":03.0", "0x10de", "0x2206", "0x030000", "nvidia"); },
         "gpu  10de:2206 \"NVIDIA Corporation GA102 [GeForce RTX 3080]\" driver=nvidia render=\n"},
        // A laptop's discrete GPU is a 3D controller (class 0x0302), not a VGA one (0x0300).
        {"a laptop's NVIDIA on its own driver without nvidia-drm: a 3D controller beside the integrated GPU's card",
         [](test_support::SysTree& t) {
             t.drm(t.pci(kHost + ":02.0", "0x8086", "0x9a49", "0x030000", "i915"), 0, true, {"eDP-1"});
             // No drm() call here, so only the PCI class can reveal this GPU.
             t.pci("0000:01:00.0", "0x10de", "0x25a2", "0x030200", "nvidia",
                   t.pci(kHost + ":01.0", "0x8086", "0x9a09", "0x060400", "pcieport"));
         },
         "gpu card0 8086:9a49 \"Intel Corporation TigerLake-LP GT2 [Iris Xe Graphics]\" driver=i915 render=renderD128\n"
         "gpu  10de:25a2 \"NVIDIA Corporation GA107M [GeForce RTX 3050 Mobile]\" driver=nvidia render=\n"},
        {"a GPU no driver took (the module missing or refused): found as a PCI display controller",
         [](test_support::SysTree& t) { t.pci(kHost + ":03.0", "0x1002", "0x73df", "0x030000", ""); },
         "gpu  1002:73df \"Advanced Micro Devices, Inc. [AMD/ATI] Navi 22 [Radeon RX 6700/6700 XT/6750 XT / 6800M/6850M XT]\" "
         "driver= render=\n"},
        {"a GPU newer than pci.ids: its vendor's name alone",
         [](test_support::SysTree& t) { t.drm(t.pci(kHost + ":03.0", "0x1002", "0xfffe", "0x030000", "amdgpu"), 0, true); },
         "gpu card0 1002:fffe \"Advanced Micro Devices, Inc. [AMD/ATI]\" driver=amdgpu render=renderD128\n"},
        {"a virtual machine's virtio GPU: a virtio device, its ids on the PCI function above it",
         [](test_support::SysTree& t) {
             // Each layer wraps the one before: PCI function, virtio device, DRM card. The
             // expected driver is the virtio device's virtio_gpu, not virtio-pci, while the ids
             // are the PCI function's 1af4:1050 and not the virtio device's 0x0010.
             t.drm(t.virtio(t.pci(kHost + ":02.0", "0x1af4", "0x1050", "0x030000", "virtio-pci"), "virtio0", "0x0010",
                            "virtio_gpu"),
                   0, true, {"Virtual-1"});
         },
         "gpu card0 1af4:1050 \"Red Hat, Inc. Virtio 1.0 GPU\" driver=virtio_gpu render=renderD128\n"},
        {"a laptop's two GPUs, in the kernel's order of cards (card10 after card2)",
         [](test_support::SysTree& t) {
             // Card 10 is made first and has the lower PCI address, and as text "card10" sorts
             // before "card2". Only ordering by number puts card2 first.
             t.drm(t.pci(kHost + ":02.0", "0x8086", "0x3e92", "0x030000", "i915"), 10, false);
             // Render nodes count from 128, so card 2 has renderD130.
             t.drm(t.pci("0000:01:00.0", "0x10de", "0x1c82", "0x030200", "nouveau"), 2, true);
         },
         "gpu card2 10de:1c82 \"NVIDIA Corporation GP107 [GeForce GTX 1050 Ti]\" driver=nouveau render=renderD130\n"
         "gpu card10 8086:3e92 \"Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]\" driver=i915 render=\n"},
        {"a USB sound card: an interface of a USB device, whose ids it carries",
         [](test_support::SysTree& t) {
             // The USB controller is a PCI device with ids of its own; 8086:a36d must not be
             // reported as the sound card's.
             const std::string xhci = t.pci(kHost + ":14.0", "0x8086", "0xa36d", "0x0c0330", "xhci_hcd");
             // The expected driver is the bound one, snd-usb-audio, not ALSA's own "USB-Audio".
             t.sound(t.usb(xhci, "1-2", "0d8c", "0014", "snd-usb-audio"), 0, "Device", "USB-Audio", "USB Audio Device",
                     "C-Media Electronics Inc. USB Audio Device at usb-0000:00:14.0-2, full speed");
         },
         "sound 0 [Device] \"USB Audio Device\" driver=snd-usb-audio 0d8c:0014\n"},
        {"ALSA without a card, no GPU", [](test_support::SysTree& t) { t.alsa_without_cards(); }, ""},
        {"no GPU, no ALSA: a server or a container", [](test_support::SysTree&) {}, ""},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case, so that no device of an earlier machine is read again.
        kit::TempDir dir("kit-sys");
        test_support::SysTree tree(dir.path());
        c.build(tree);
        // EXPECT rather than ASSERT, so that one wrong machine does not keep the later ones from
        // being checked.
        EXPECT_EQ(listed(read_hardware(dir.path())), c.expected) << c.machine;
    }
}

TEST(Hardware, ReadsTheSoundCardsLines)
{
    EXPECT_TRUE(parse_asound_cards("").empty());  // no /proc/asound/cards: no ALSA at all
    // ALSA is present here but has no card: this line must not be taken for one.
    EXPECT_TRUE(parse_asound_cards("--- no soundcards ---\n").empty());
    // Each card takes two lines, and the second must not count as a card. The index is padded on
    // the left (" 0", "10") and the id on the right, to 15 characters.
    const auto cards = parse_asound_cards(" 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
                                          "                      HDA Intel PCH at 0xf7f10000 irq 32\n"
                                          "10 [NVidia         ]: HDA-Intel - HDA NVidia\n"
                                          "                      HDA NVidia at 0xf7080000 irq 17\n");
    // ASSERT, because the lines below index both elements.
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].index, 0);
    // The padding inside the brackets is dropped.
    EXPECT_EQ(cards[0].id, "PCH");
    // The name is what follows " - ", without the "HDA-Intel" before it.
    EXPECT_EQ(cards[0].name, "HDA Intel PCH");
    // The index comes from the text, not from the position in the list: the second card is 10, not
    // 1.
    EXPECT_EQ(cards[1].index, 10);
    EXPECT_EQ(cards[1].id, "NVidia");
    EXPECT_EQ(cards[1].name, "HDA NVidia");
}

}  // namespace
}  // namespace kit_check
