// kit-check's notes: what it makes of the strings a workstation reports (OpenGL
// renderers, sound sinks) and which notes follow from what it saw.
// The strings are as real machines report them; a hardware renderer or a sound card's
// sink must never get a note.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "child.h"
#include "machine.h"
#include "notes.h"
#include "pulse.h"
#include "session.h"
#include "sys_tree.h"
#include "test_launch.h"
#include "xserver.h"

namespace kit_check {
namespace {

namespace fs = std::filesystem;

const char* name(RendererKind k)
{
    switch (k) {
    case RendererKind::hardware: return "hardware";
    case RendererKind::software: return "software";
    case RendererKind::virtual_gpu: return "virtual GPU";
    }
    return "?";
}

const char* name(SinkKind k)
{
    switch (k) {
    case SinkKind::card: return "card";
    case SinkKind::null: return "null";
    case SinkKind::network: return "network";
    case SinkKind::other: return "other";
    }
    return "?";
}

TEST(Notes, ClassifiesRenderers)
{
    const std::pair<const char*, RendererKind> cases[] = {
        // Software: Mesa's Gallium and older drivers, and other systems' fallbacks, also
        // when a virtual or layered driver hands the drawing to one of them.
        {"llvmpipe (LLVM 15.0.6, 256 bits)", RendererKind::software},
        {"Gallium 0.4 on llvmpipe (LLVM 3.4, 128 bits)", RendererKind::software},
        {"softpipe", RendererKind::software},
        {"Gallium 0.4 on softpipe", RendererKind::software},
        {"Software Rasterizer", RendererKind::software},
        {"Mesa X11", RendererKind::software},
        {"Mesa DRI swrast", RendererKind::software},
        {"zink (llvmpipe (LLVM 15.0.6, 256 bits))", RendererKind::software},
        {"D3D12 (Microsoft Basic Render Driver)", RendererKind::software},
        {"D3D12 (llvmpipe (LLVM 12.0.0, 256 bits))", RendererKind::software},
        {"SwiftShader Device (LLVM 10.0.0)", RendererKind::software},
        {"GDI Generic", RendererKind::software},
        {"Apple Software Renderer", RendererKind::software},
        // Virtual machines' GPUs, even when they name the host's GPU.
        {"virgl", RendererKind::virtual_gpu},
        {"virgl (Intel(R) UHD Graphics 620 (KBL GT2))", RendererKind::virtual_gpu},
        {"Virtio-GPU Venus (Intel(R) UHD Graphics 620 (KBL GT2))", RendererKind::virtual_gpu},
        {"SVGA3D; build: RELEASE; LLVM;", RendererKind::virtual_gpu},
        {"Gallium 0.4 on SVGA3D; build: RELEASE; LLVM;", RendererKind::virtual_gpu},
        {"VMware SVGA II Adapter", RendererKind::virtual_gpu},
        {"D3D12 (Intel(R) UHD Graphics 620)", RendererKind::virtual_gpu},
        {"Microsoft Corporation - D3D12 (AMD Radeon RX 6700 XT)", RendererKind::virtual_gpu},
        {"Parallels Display Adapter (WDDM)", RendererKind::virtual_gpu},
        {"VirtualBox Graphics Adapter (WDDM)", RendererKind::virtual_gpu},
        {"Chromium", RendererKind::virtual_gpu},
        {"Apple Paravirtual device", RendererKind::virtual_gpu},
        // Real GPUs: their "LLVM" is a shader compiler, not llvmpipe.
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", RendererKind::hardware},
        {"Mesa DRI Intel(R) HD Graphics 4000 (IVB GT2)", RendererKind::hardware},
        {"Mesa Intel(R) Iris(R) Xe Graphics (TGL GT2)", RendererKind::hardware},
        {"AMD Radeon RX 6700 XT (navi22, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", RendererKind::hardware},
        {"AMD Radeon Graphics (renoir, LLVM 15.0.7, DRM 3.49, 6.1.0-18-amd64)", RendererKind::hardware},
        {"Radeon RX 580 Series (POLARIS10, DRM 3.42.0, 5.15.0, LLVM 12.0.0)", RendererKind::hardware},
        {"NVIDIA GeForce RTX 3080/PCIe/SSE2", RendererKind::hardware},
        {"Quadro P2000/PCIe/SSE2", RendererKind::hardware},
        {"NV134", RendererKind::hardware},
        {"Mali-G52 (Panfrost)", RendererKind::hardware},
        {"Mali400", RendererKind::hardware},
        {"Apple M1", RendererKind::hardware},
        {"Apple M1 Max (G13C C0)", RendererKind::hardware},
        {"FD618", RendererKind::hardware},
        {"Adreno (TM) 618", RendererKind::hardware},
        {"V3D 4.2", RendererKind::hardware},
        {"VC4 V3D 2.1", RendererKind::hardware},
        {"Vivante GC7000 rev 6214", RendererKind::hardware},
        {"PowerVR Rogue GE8300", RendererKind::hardware},
    };
    for (const auto& [renderer, kind] : cases)
        EXPECT_STREQ(name(classify_renderer(renderer)), name(kind)) << renderer;
}

TEST(Notes, ClassifiesSinks)
{
    // As `pactl --format=json list sinks` describes them, on PulseAudio and on PipeWire.
    const std::pair<Sink, SinkKind> cases[] = {
        {{"kit22", "module-null-sink.c", {{"device.class", "abstract"}, {"device.description", "Null Output"}}}, SinkKind::null},
        {{"auto_null", "module-null-sink.c", {{"device.class", "abstract"}}}, SinkKind::null},
        {{"nul", "PipeWire", {{"factory.name", "support.null-audio-sink"}, {"media.class", "Audio/Sink"}}}, SinkKind::null},
        {{"auto_null", "", {}}, SinkKind::null},  // PipeWire's default when it has no sink at all
        {{"alsa_output.pci-0000_00_1f.3.analog-stereo", "module-alsa-card.c",
          {{"device.api", "alsa"}, {"device.class", "sound"}, {"alsa.card", "0"}}}, SinkKind::card},
        {{"alsa_output.pci-0000_00_1f.3.analog-stereo", "PipeWire",
          {{"device.api", "alsa"}, {"factory.name", "api.alsa.pcm.sink"}, {"media.class", "Audio/Sink"}}}, SinkKind::card},
        {{"bluez_output.00_1B_66_AA_BB_CC.1", "PipeWire", {{"device.api", "bluez5"}}}, SinkKind::card},
        {{"bluez_sink.00_1B_66_AA_BB_CC.a2dp_sink", "module-bluez5-device.c", {{"device.api", "bluez"}}}, SinkKind::card},
        {{"tunnel.studio.local.alsa_output.pci-0000_00_1b.0.analog-stereo", "module-tunnel-sink.c",
          {{"tunnel.remote.server", "[studio.local]:4713"}}}, SinkKind::network},
        {{"tunnel-sink.tcp:studio.local", "PipeWire", {{"pulse.server.address", "tcp:studio.local"}}}, SinkKind::network},
        {{"raop_output.livingroom.local", "module-raop-sink.c", {{"device.class", "sound"}}}, SinkKind::network},
        {{"piped", "module-pipe-sink.c", {{"device.string", "/tmp/fifo"}}}, SinkKind::other},
        {{"combined", "module-combine-sink.c", {{"device.class", "filter"}}}, SinkKind::other},
    };
    for (const auto& [sink, kind] : cases) EXPECT_STREQ(name(classify_sink(sink)), name(kind)) << sink.name;
}

std::set<std::string> ids(const std::vector<Note>& notes)
{
    std::set<std::string> out;
    for (const auto& n : notes) {
        EXPECT_EQ(n.text.find('\n'), std::string::npos) << n.id << " is not one line";
        out.insert(n.id);
    }
    return out;
}

TEST(Notes, FollowFromWhatWasSeen)
{
    // A desktop served as it should be: a real GPU, a card's sink, the kit's own SDL.
    Observed desk;
    desk.renderer = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)";
    desk.depth = 24;
    desk.frames_per_second = 95;
    desk.sink = Sink{"alsa_output.pci-0000_00_1f.3.analog-stereo", "module-alsa-card.c", {{"device.api", "alsa"}}};
    desk.hardware = {{{"card0", "8086", "5917", "Intel Corporation UHD Graphics 620", "i915", "renderD128"}},
                     {{0, "PCH", "HDA Intel PCH", "snd_hda_intel", "8086", "9d71"}}};
    desk.sdl_loaded = "/opt/kit/solaris-lib/lib/libSDL-1.2.so.0";
    desk.sdl_carried = {"/opt/kit/solaris-lib/lib/libSDL-1.2.so.0"};

    struct Case {
        const char* what;
        std::function<void(Observed&)> change;
        std::set<std::string> ids;
    };
    const Sink null_sink{"kit22", "module-null-sink.c", {}};
    const Sink pipe_sink{"piped", "module-pipe-sink.c", {}};
    const Case cases[] = {
        {"as it should be", [](Observed&) {}, {}},
        {"a 30-bit display and a frame rate near the sleep's", [](Observed& s) { s.depth = 30; s.frames_per_second = 70; }, {}},
        {"nothing measured", [](Observed& s) { s.renderer.clear(); s.depth = 0; s.frames_per_second = 0; s.sink.reset(); }, {}},
        {"this machine's stack: llvmpipe on kit-check's Xvfb, its own null sink, no GPU, no card",
         [&](Observed& s) {
             s.renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
             s.display = DisplayKind::private_software;
             s.sink = null_sink;
             s.private_sink = true;
             s.hardware = {};
         },
         {"software-opengl", "null-sink"}},
        // A hardware renderer is never noted, on any display, even where the reader saw no
        // GPU (a platform GPU off PCI may have no DRM card it can tell by).
        {"a hardware renderer on kit-check's own display on the GPU",
         [](Observed& s) { s.display = DisplayKind::private_gpu; }, {}},
        {"a hardware renderer on a machine where no GPU was read", [](Observed& s) { s.hardware.gpus.clear(); }, {}},
        {"a hardware renderer with the GPU's driver unbound", [](Observed& s) { s.hardware.gpus[0].driver.clear(); }, {}},
        {"kit-check's own null sink on a machine with a card", [&](Observed& s) { s.sink = null_sink; s.private_sink = true; },
         {"null-sink"}},
        {"the desktop's server fell back to a null sink", [&](Observed& s) { s.sink = null_sink; }, {"null-sink"}},
        {"a virtual machine reached over ssh -X, 16 bits, 12 frames per second",
         [](Observed& s) {
             s.renderer = "virgl (Intel(R) UHD Graphics 620 (KBL GT2))";
             s.direct = false;
             s.depth = 16;
             s.frames_per_second = 12;
         },
         {"virtual-gpu", "indirect-rendering", "shallow-display", "slow-frames"}},
        {"22 frames per second, below the 25 a cube on a working path keeps",
         [](Observed& s) { s.frames_per_second = 22; }, {"slow-frames"}},
        {"25 frames per second", [](Observed& s) { s.frames_per_second = 25; }, {}},
        {"a pipe sink and no card", [&](Observed& s) { s.sink = pipe_sink; s.hardware.sound_cards.clear(); }, {"no-sound-card"}},
        // The person's own server: the sink's volume and the default sink as the run ended.
        {"the person's sink at 100 %", [](Observed& s) { s.session_sink = SinkState{"speakers", "speakers.monitor", 100, false}; }, {}},
        {"the person's sink at 40 %", [](Observed& s) { s.session_sink = SinkState{"speakers", "speakers.monitor", 40, false}; },
         {"quiet-sink"}},
        {"the person's sink at 50 %", [](Observed& s) { s.session_sink = SinkState{"speakers", "speakers.monitor", 50, false}; }, {}},
        // A muted sink fails the tune's check, which says so: no note beside it.
        {"the person's sink muted at 40 %", [](Observed& s) { s.session_sink = SinkState{"speakers", "speakers.monitor", 40, true}; },
         {}},
        {"the default sink changed to the headphones",
         [](Observed& s) {
             s.session_sink = SinkState{"speakers", "speakers.monitor", 100, false};
             s.default_sink_at_end = "headphones";
         },
         {"default-sink-changed"}},
        {"a pipe sink beside a card", [&](Observed& s) { s.sink = pipe_sink; }, {}},
        {"a pipe sink on another machine's server",
         [&](Observed& s) { s.sink = pipe_sink; s.local_server = false; s.hardware.sound_cards.clear(); },
         {}},
        {"a tunnel to another machine's card",
         [](Observed& s) {
             s.sink = Sink{"tunnel.studio.local.alsa_output", "module-tunnel-sink.c", {}};
             s.hardware.sound_cards.clear();
         },
         {}},
        {"the system's SDL instead of the kit's",
         [](Observed& s) { s.sdl_loaded = "/usr/lib/x86_64-linux-gnu/libSDL-1.2.so.0"; }, {"other-sdl"}},
        {"a kit that carries no SDL", [](Observed& s) { s.sdl_carried.clear(); s.sdl_loaded = "/usr/lib/libSDL-1.2.so.0"; }, {}},
    };
    for (const auto& c : cases) {
        Observed s = desk;
        c.change(s);
        EXPECT_EQ(ids(notes_for(s)), c.ids) << c.what;
    }
}

// A note's text holds each of `says` and none of `never`.
void expect_says(const std::string& text, const std::vector<std::string>& says, const std::vector<std::string>& never,
                 const char* what)
{
    for (const auto& w : says) EXPECT_NE(text.find(w), std::string::npos) << what << ": no \"" << w << "\" in\n" << text;
    for (const auto& w : never) EXPECT_EQ(text.find(w), std::string::npos) << what << ": \"" << w << "\" in\n" << text;
}

// What the software-OpenGL and null-sink notes say: where the drawing was in software by
// construction (kit-check's own Xvfb), the GPU the run did not exercise and how to check
// it, never a broken driver; on a display given to kit-check (or kit-check's own display
// meant for the GPU), the driver of the GPU that is there; the missing driver of a GPU
// none took; no GPU at all. And the sound cards kit-check's own null sink left unplayed.
TEST(Notes, SayWhatTheRunDidAndDidNotExercise)
{
    const Gpu amd{"card0", "1002", "73df", "Advanced Micro Devices, Inc. [AMD/ATI] Navi 22", "amdgpu", "renderD128"};
    const SoundCard pch{0, "PCH", "HDA Intel PCH", "snd_hda_intel", "8086", "a348"};
    const SoundCard hdmi{1, "HDMI", "HDA ATI HDMI", "snd_hda_intel", "1002", "ab28"};
    Observed workstation;  // the AMD workstation, on kit-check's own Xvfb and null sink
    workstation.renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
    workstation.display = DisplayKind::private_software;
    workstation.sink = Sink{"kit22", "module-null-sink.c", {}};
    workstation.private_sink = true;
    workstation.hardware = {{amd}, {pch, hdmi}};

    const std::string missing = "driver is missing or did not load";
    const std::string how_to_check = "--private-display weston";
    struct Case {
        const char* what;
        std::function<void(Observed&)> change;
        std::string id;
        std::vector<std::string> says, never;
    };
    const Case cases[] = {
        {"(a) kit-check's own Xvfb on a machine with a GPU: software by construction, the GPU not exercised",
         [](Observed&) {}, "software-opengl",
         {"kit-check's own virtual display (Xvfb)", "by construction", "did not exercise",
          "Advanced Micro Devices, Inc. [AMD/ATI] Navi 22 (amdgpu)", "--display", how_to_check},
         {missing, "likely fault"}},
        {"(a) the same with a GPU no driver took: not exercised, and its missing driver said",
         [](Observed& s) { s.hardware.gpus[0].driver.clear(); }, "software-opengl",
         {"by construction", "did not exercise", "Navi 22 (no driver)", "no kernel driver bound", how_to_check},
         {missing, "likely fault"}},
        {"(a) and (c): kit-check's own Xvfb on a machine with no GPU", [](Observed& s) { s.hardware.gpus.clear(); },
         "software-opengl", {"by construction", "no GPU"}, {missing, "did not exercise", how_to_check}},
        {"(b) a given display drawing in software beside a GPU with its driver: the driver named as the likely fault",
         [](Observed& s) { s.display = DisplayKind::given; }, "software-opengl",
         {"on the display given to kit-check", "Navi 22 (amdgpu)", "likely fault", "(amdgpu)"},
         {"by construction", "did not exercise", how_to_check}},
        {"(b) kit-check's own display meant for the GPU, drawing in software all the same",
         [](Observed& s) { s.display = DisplayKind::private_gpu; }, "software-opengl",
         {"kit-check's own display meant to draw on the GPU", "likely fault", "(amdgpu)"}, {"by construction", how_to_check}},
        {"a given display in software, the GPU with no driver bound: the missing driver",
         [](Observed& s) { s.display = DisplayKind::given; s.hardware.gpus[0].driver.clear(); }, "software-opengl",
         {"no kernel driver bound", missing, "lspci -k"}, {"by construction", "likely fault"}},
        {"(c) a given display on a machine with no GPU",
         [](Observed& s) { s.display = DisplayKind::given; s.hardware.gpus.clear(); }, "software-opengl",
         {"no GPU", "no DRM card"}, {missing, "by construction", "likely fault"}},
    };
    for (const auto& c : cases) {
        Observed s = workstation;
        c.change(s);
        const auto notes = notes_for(s);
        const auto note = std::find_if(notes.begin(), notes.end(), [&](const Note& n) { return n.id == c.id; });
        ASSERT_NE(note, notes.end()) << c.what;
        expect_says(note->text, c.says, c.never, c.what);
    }

    // The tune into kit-check's own null sink: the cards it did not play, and how to.
    struct SoundCase {
        const char* what;
        std::vector<SoundCard> cards;
        std::vector<std::string> says, never;
    };
    const SoundCase sound[] = {
        {"two cards", {pch, hdmi},
         {"kit-check's own null sink \"kit22\"", "HDA Intel PCH (snd_hda_intel) and HDA ATI HDMI (snd_hda_intel)",
          "which were not played", "--audible", "--pulse-server default"},
         {"no sound card"}},
        {"one card", {pch}, {"the sound card HDA Intel PCH (snd_hda_intel), which was not played", "through it,", "--audible"}, {}},
        {"no card", {}, {"no sound card", "lspci -k"}, {"--audible", "not played"}},
    };
    for (const auto& c : sound) {
        Observed s = workstation;
        s.hardware.sound_cards = c.cards;
        const auto notes = notes_for(s);
        const auto note = std::find_if(notes.begin(), notes.end(), [](const Note& n) { return n.id == "null-sink"; });
        ASSERT_NE(note, notes.end()) << c.what;
        expect_says(note->text, c.says, c.never, c.what);
    }
}

// The machine table's hardware rows: each GPU with its driver, card and render node and
// whether the run drew on one (report.json's gpu_used; a virtual machine's GPU is not
// one); the sound cards and whether the tune was played on one.
TEST(Notes, TheMachineTableSaysWhetherTheRunUsedTheHardware)
{
    Observed workstation;
    workstation.renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
    workstation.display = DisplayKind::private_software;
    workstation.sink = Sink{"kit22", "module-null-sink.c", {}};
    workstation.private_sink = true;
    workstation.hardware = {{{"card0", "1002", "73df", "Navi 22", "amdgpu", "renderD128"}, {"", "10de", "2206", "GA102", "", ""}},
                            {{0, "PCH", "HDA Intel PCH", "snd_hda_intel", "8086", "a348"}}};
    const Sink card_sink{"alsa_output.pci-0000_00_1f.3.analog-stereo", "module-alsa-card.c", {{"device.api", "alsa"}}};
    const std::string not_played =
        "HDA Intel PCH (snd_hda_intel); not played: the tune went to kit-check's own null sink \"kit22\" (module-null-sink.c)";
    // A virtual machine's display, drawn on by its virtual GPU (as Mesa names it), which
    // passes the drawing to the host's GPU or draws it in software there: never this
    // machine's GPU drawn on.
    const auto in_a_vm = [](const char* renderer, Gpu gpu) {
        return [=](Observed& s) {
            s.renderer = renderer;
            s.display = DisplayKind::given;
            s.hardware.gpus = {gpu};
        };
    };
    const Gpu virtio{"card0", "1af4", "1050", "Red Hat, Inc. Virtio 1.0 GPU", "virtio_gpu", "renderD128"};
    const Gpu vmware{"card0", "15ad", "0405", "VMware SVGA II Adapter", "vmwgfx", "renderD128"};
    struct Case {
        const char* what;
        std::function<void(Observed&)> change;
        std::string gpu, sound;
    };
    const Case cases[] = {
        {"kit-check's own Xvfb and null sink", [](Observed&) {},
         "Navi 22 (amdgpu) on card0, renderD128; GA102 (no driver); not used: the run drew in software on kit-check's own "
         "virtual display (Xvfb)",
         not_played},
        {"virgl passing the drawing to the host's GPU",
         in_a_vm("virgl (AMD Radeon RX 6700 XT (navi22, LLVM 15.0.6, DRM 3.49))", virtio),
         "Red Hat, Inc. Virtio 1.0 GPU (virtio_gpu) on card0, renderD128; the run drew on a virtual GPU", not_played},
        {"virgl naming no host GPU", in_a_vm("virgl", virtio),
         "Red Hat, Inc. Virtio 1.0 GPU (virtio_gpu) on card0, renderD128; the run drew on a virtual GPU", not_played},
        {"virgl on a host drawing in software", in_a_vm("virgl (llvmpipe (LLVM 15.0.6, 256 bits))", virtio),
         "Red Hat, Inc. Virtio 1.0 GPU (virtio_gpu) on card0, renderD128; not used: the run drew in software on the display "
         "given to kit-check",
         not_played},
        {"VMware's SVGA3D", in_a_vm("SVGA3D; build: RELEASE;  LLVM;", vmware),
         "VMware SVGA II Adapter (vmwgfx) on card0, renderD128; the run drew on a virtual GPU", not_played},
        {"the desktop: its GPU and its card's sink",
         [&](Observed& s) {
             s.renderer = "AMD Radeon RX 6700 XT (navi22, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)";
             s.display = DisplayKind::given;
             s.sink = card_sink;
             s.private_sink = false;
         },
         "Navi 22 (amdgpu) on card0, renderD128; GA102 (no driver); the run drew on a GPU (renderer \"AMD Radeon RX 6700 XT "
         "(navi22, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)\")",
         "HDA Intel PCH (snd_hda_intel); played: the tune went to the card's sink "
         "\"alsa_output.pci-0000_00_1f.3.analog-stereo\" (module-alsa-card.c)"},
        {"another machine's card, through its sound server",
         [&](Observed& s) { s.sink = card_sink; s.private_sink = false; s.local_server = false; },
         "Navi 22 (amdgpu) on card0, renderD128; GA102 (no driver); not used: the run drew in software on kit-check's own "
         "virtual display (Xvfb)",
         "HDA Intel PCH (snd_hda_intel); not played: the tune went to the sink \"alsa_output.pci-0000_00_1f.3.analog-stereo\" "
         "(module-alsa-card.c)"},
        {"no GPU, no card", [](Observed& s) { s.hardware = {}; },
         "none found (no DRM card in /sys/class/drm, no PCI display controller)", "none (none in /proc/asound/cards)"},
    };
    for (const auto& c : cases) {
        Observed s = workstation;
        c.change(s);
        const auto rows = hardware_rows(s);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0], std::make_pair(std::string("GPU"), c.gpu)) << c.what;
        EXPECT_EQ(rows[1], std::make_pair(std::string("Sound card"), c.sound)) << c.what;
        EXPECT_EQ(drew_on_gpu(s), c.gpu.find("the run drew on a GPU") != std::string::npos) << c.what;
        EXPECT_EQ(played_on_card(s), c.sound.find("; played") != std::string::npos) << c.what;
    }
}

// A display reached with indirect GLX, as over ssh -X or with LIBGL_ALWAYS_INDIRECT set:
// an Xvfb that offers it (+iglx). Each run opens the display afresh, and the GL library
// reads LIBGL_ALWAYS_INDIRECT as it does. The machine's table says whether rendering was
// direct, and an indirect run gets its note whatever the renderer reported.
TEST(Notes, SeeIndirectRenderingWhereTheServerOffersIt)
{
    kit::XServer server(1024, 768, 24, {"+iglx"});
    kit::TempDir dir("kit-notes");
    kit_check::Setup setup;
    setup.display = server.display();
    setup.kit = test_support::kit_dir();
    setup.audio_env = {{"PULSE_SERVER", "unix:" + (dir / "no-sound-server")}};
    for (const bool indirect : {false, true}) {
        if (indirect) setenv("LIBGL_ALWAYS_INDIRECT", "1", 1);
        else unsetenv("LIBGL_ALWAYS_INDIRECT");
        Report report(dir / (indirect ? "indirect" : "direct"));
        report.display.opengl = opengl_info(setup.display);
        std::string direct;
        for (const auto& [label, value] : opengl_rows(report.display.opengl))
            if (label == "GLX direct rendering") direct = value;
        EXPECT_EQ(direct, indirect ? "no" : "yes") << (indirect ? "LIBGL_ALWAYS_INDIRECT=1" : "as it comes");
        const auto notes = ids(notes_for(observe(setup, report, DisplayKind::given, false)));
        EXPECT_EQ(notes.count("indirect-rendering"), indirect ? 1u : 0u) << (indirect ? "LIBGL_ALWAYS_INDIRECT=1" : "as it comes");
    }
    unsetenv("LIBGL_ALWAYS_INDIRECT");
}

// The environment kit-check runs in, as a person's shell gives it: `env` in place of the
// test's own language settings, until the end of the scope.
class PersonsEnvironment {
public:
    explicit PersonsEnvironment(const std::map<std::string, std::string>& env)
    {
        for (const char* name : {"LANG", "LANGUAGE", "LOCPATH", "LC_ALL", "LC_MESSAGES"}) {
            if (const char* value = std::getenv(name)) saved_[name] = value;
            unsetenv(name);
        }
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    }
    ~PersonsEnvironment()
    {
        for (const char* name : {"LANG", "LANGUAGE", "LOCPATH", "LC_ALL", "LC_MESSAGES"}) unsetenv(name);
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    }
    PersonsEnvironment(const PersonsEnvironment&) = delete;
    PersonsEnvironment& operator=(const PersonsEnvironment&) = delete;

private:
    std::map<std::string, std::string> saved_;
};

// Whether the sound server runs on this machine, as pactl says ("is_local"), whatever
// language the person running kit-check speaks: pactl translates its values ("ja" in
// German), so kit-check asks it in the C locale. The sound server of the test's own, on
// this machine, plays into a pipe sink, and the machine (a fake tree) has no sound card:
// that gets its note, as it would not for another machine's server.
TEST(Notes, SeeTheSoundServerOfThisMachineInThePersonsLanguage)
{
    kit::TempDir dir("kit-notes");
    test_support::SysTree no_card(dir / "root");
    setenv("KIT_SYS_ROOT", no_card.root().c_str(), 1);
    kit::PulseServer server;
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"load-module", "module-pipe-sink", "sink_name=piped", "file=" + (dir / "piped")},
          {"set-default-sink", "piped"}}) {
        kit::ChildOptions o;
        o.argv = {"pactl"};
        o.argv.insert(o.argv.end(), command.begin(), command.end());
        o.set_env = server.client_env();
        o.c_locale = true;
        const kit::RunResult r = kit::run(o);
        ASSERT_EQ(r.status.code, 0) << "pactl " << command[0] << ": " << r.err;
    }
    kit_check::Setup setup;
    setup.kit = test_support::kit_dir();
    setup.audio_env = server.client_env();
    for (const std::string language : {"", "de_DE"}) {
        const std::string speaking = language.empty() ? "the test's own language" : language;
        const auto env = test_support::language_env(language, dir);
        ASSERT_TRUE(env) << "localedef cannot make " << language << ".UTF-8 (scripts/install-deps test installs locales)";
        const PersonsEnvironment person(*env);
        if (!language.empty()) {
            // Else the case could not tell: pactl answers in the person's language.
            kit::ChildOptions o;
            o.argv = {"pactl", "--format=json", "info"};
            o.set_env = server.client_env();
            const auto info = nlohmann::json::parse(kit::run(o).out, nullptr, false);
            ASSERT_TRUE(info.is_object());
            ASSERT_EQ(info.value("is_local", ""), "ja") << "pactl does not speak " << language << " here";
        }
        const Observed s = observe(setup, Report(dir / "report"), DisplayKind::given, false);
        ASSERT_TRUE(s.sink) << speaking;
        EXPECT_EQ(s.sink->name, "piped") << speaking;
        EXPECT_TRUE(s.local_server) << "the sound server on this machine was taken for another machine's, in " << speaking;
        EXPECT_EQ(ids(notes_for(s)).count("no-sound-card"), 1u) << "a pipe sink with no sound card here, in " << speaking;
    }
    unsetenv("KIT_SYS_ROOT");
}

// --strict makes each note a failure, and only --strict: a run whose checks all passed
// fails with notes under it, and says why.
TEST(Notes, CountAsFailuresOnlyWithStrict)
{
    kit::TempDir dir("kit-notes");
    for (const bool strict : {false, true}) {
        Report report(dir / (strict ? "strict" : "plain"));
        Section cube;
        cube.program = "cube_demo";
        cube.check(checks::row("cube.turn-rate"), true, "96.0 degrees per second");
        report.sections = {cube};
        report.notes = {{"software-opengl", "OpenGL is drawn in software"}, {"null-sink", "sound reached only a null sink"}};
        report.strict = strict;
        EXPECT_TRUE(report.passed());
        EXPECT_EQ(report.succeeded(), !strict) << (strict ? "--strict" : "without --strict");
        const std::string summary = report.summary();
        EXPECT_NE(summary.find(strict ? "all 1 checks passed, but 2 notes count as failures (--strict)\n"
                                      : "all 1 checks passed, with 2 notes\n"),
                  std::string::npos)
            << summary;
    }
}

// A kit whose own SDL 1.2 file is built for another machine: the loader passes over it
// and the programs load the system's, which is what the checks then tried.
TEST(Notes, SeeAProgramLoadAnotherSdlThanTheKitCarries)
{
    kit::TempDir dir("kit-notes");
    const std::string kit = dir / "kit";
    fs::copy(test_support::kit_dir(), kit, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const std::string carried = fs::canonical(kit + "/solaris-lib/lib/libSDL-1.2.so.0").string();

    Observed as_built;
    observe_sdl(kit, as_built);
    EXPECT_EQ(as_built.sdl_loaded, carried);
    EXPECT_TRUE(ids(notes_for(as_built)).empty());

    // e_machine, the ELF header's 16-bit field at offset 18: AArch64.
    std::fstream elf(carried, std::ios::in | std::ios::out | std::ios::binary);
    elf.seekp(18);
    elf.write("\xb7\x00", 2);
    elf.close();
    Observed moved;
    observe_sdl(kit, moved);
    ASSERT_FALSE(moved.sdl_loaded.empty()) << "the system has no SDL 1.2 for the loader to fall back on";
    EXPECT_NE(moved.sdl_loaded, carried);
    const auto notes = notes_for(moved);
    ASSERT_EQ(ids(notes), std::set<std::string>{"other-sdl"});
    EXPECT_NE(notes[0].text.find(moved.sdl_loaded), std::string::npos) << notes[0].text;
    EXPECT_NE(notes[0].text.find(carried), std::string::npos) << notes[0].text;
}

}  // namespace
}  // namespace kit_check
