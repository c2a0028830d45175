// What kit-check starts of its own: which private display it chooses for the GPUs a
// machine has (and whether this user can draw through their render nodes), where
// --audible sends the tune (a sound server that answers, a free card, or the null sink),
// and who holds each sound card, read from fake machines laid out as the kernel lays
// them out (tests/support/sys_tree.h).
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "child.h"
#include "private_setup.h"
#include "sys_tree.h"

namespace kit_check {
namespace {

Gpu gpu(const std::string& render_node)
{
    return {"card0", "1002", "73df", "Navi 22", "amdgpu", render_node};
}

TEST(PrivateDisplay, TakesItsThreeWordsAndNoOthers)
{
    EXPECT_EQ(display_mode("xvfb"), DisplayMode::xvfb);
    EXPECT_EQ(display_mode("weston"), DisplayMode::weston);
    EXPECT_EQ(display_mode("auto"), DisplayMode::automatic);
    for (const char* word : {"", "Weston", "x", "automatic", "xvfb "}) EXPECT_FALSE(display_mode(word)) << '"' << word << '"';
}

TEST(PrivateDisplay, AutoChoosesWestonOnlyWhereARenderNodeCanBeOpened)
{
    struct Case {
        const char* machine;
        DisplayMode mode;
        std::vector<Gpu> gpus;
        std::set<std::string> usable;  // render node devices this user can open
        bool weston;
        const char* why;               // in the reason
    };
    // machine                                        mode                      GPUs                                usable                 Weston  why
    const Case cases[] = {
        {"no GPU",                                     DisplayMode::automatic, {},                                 {},                    false, "this machine has no GPU"},
        {"a GPU no DRM driver took (no render node)",  DisplayMode::automatic, {gpu("")},                          {},                    false, "no GPU of this machine has a render node"},
        {"a GPU whose render node opens",              DisplayMode::automatic, {gpu("renderD128")},                {"/dev/dri/renderD128"}, true, "has a render node, /dev/dri/renderD128"},
        {"a render node this user may not open",       DisplayMode::automatic, {gpu("renderD128")},                {},                    false, "cannot open the GPU's render node for drawing (/dev/dri/renderD128 of Navi 22 (amdgpu))"},
        {"two GPUs, only the second's node opens",     DisplayMode::automatic, {gpu("renderD128"), gpu("renderD129")}, {"/dev/dri/renderD129"}, true, "/dev/dri/renderD129"},
        {"xvfb asked for on a GPU machine",            DisplayMode::xvfb,      {gpu("renderD128")},                {"/dev/dri/renderD128"}, false, "--private-display xvfb asks for it"},
        {"weston asked for without a GPU",             DisplayMode::weston,    {},                                 {},                    true,  "--private-display weston asks for it"},
    };
    for (const auto& c : cases) {
        const DisplayChoice d =
            choose_display(c.mode, c.gpus, [&](const std::string& device) { return c.usable.count(device) > 0; });
        EXPECT_EQ(d.weston, c.weston) << c.machine;
        EXPECT_NE(d.why.find(c.why), std::string::npos) << c.machine << ": " << d.why;
    }
}

constexpr uid_t kUser = 65534;  // an ordinary user (nobody), and its group (nogroup)

// Whether device_usable takes each device as one this user may draw through, asked by a
// child process that has become kUser, in its group alone; nothing when it could not
// become that user or did not answer within 10 s (then it is killed).
std::optional<std::vector<bool>> usable_as_user(const std::vector<std::string>& devices)
{
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(kUser, kUser, kUser) != 0 || setresuid(kUser, kUser, kUser) != 0)
            _exit(255);
        int usable = 0;
        for (size_t i = 0; i < devices.size(); ++i) usable |= device_usable(devices[i]) ? 1 << i : 0;
        _exit(usable);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return std::nullopt;
    std::vector<bool> usable;
    for (size_t i = 0; i < devices.size(); ++i) usable.push_back((WEXITSTATUS(status) >> i & 1) != 0);
    return usable;
}

// An ordinary user's view of render nodes of the test's own (character devices with a
// render node's numbers, owned by root): one it may open for reading and writing is
// usable; one it may only read, only write, or not open at all is not, though it is there.
TEST(PrivateDisplay, ARenderNodeIsUsableOnlyWhereTheUserMayReadAndWriteIt)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to make nodes owned by root and to become another user";
    struct Case {
        const char* node;
        gid_t group;
        mode_t mode;
        bool usable;
    };
    // node                                              group  mode   usable
    const Case cases[] = {
        {"root's alone (the user not in its group)",     0,     0600,  false},
        {"the render group's, the user in that group",   kUser, 0660,  true},
        {"the group's to read only",                     kUser, 0640,  false},
        {"the group's to write only",                    kUser, 0620,  false},
        {"open to every user",                           0,     0666,  true},
    };
    kit::TempDir dir("kit-render-nodes");
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::vector<std::string> devices;
    for (const auto& c : cases) {
        const unsigned minor = 128 + static_cast<unsigned>(devices.size());
        const std::string device = dir / ("renderD" + std::to_string(minor));
        ASSERT_EQ(mknod(device.c_str(), S_IFCHR | c.mode, makedev(226, minor)), 0) << device;
        ASSERT_EQ(chown(device.c_str(), 0, c.group), 0) << device;
        ASSERT_EQ(chmod(device.c_str(), c.mode), 0) << device;  // whatever the umask took
        devices.push_back(device);
    }
    const auto usable = usable_as_user(devices);
    ASSERT_TRUE(usable) << "could not ask as user " << kUser;
    for (size_t i = 0; i < devices.size(); ++i) EXPECT_EQ((*usable)[i], cases[i].usable) << cases[i].node;
    // Root may open every one of them: the answers above are the user's.
    for (const auto& device : devices) EXPECT_TRUE(device_usable(device)) << device;
}

SoundCard card(int index, const std::string& name)
{
    return {index, "id" + std::to_string(index), name, "snd_hda_intel", "8086", "a348"};
}

TEST(Audible, ThePlanFollowsFromTheServerAndTheCards)
{
    using Plan = SoundChoice::Plan;
    const CardUse free_card{card(0, "HDA Intel PCH"), true, ""};
    const CardUse busy_card{card(0, "HDA Intel PCH"), true, "pulseaudio (pid 812)"};
    const CardUse second_free{card(1, "USB Audio"), true, ""};
    const CardUse capture_only{card(2, "USB Microphone"), false, ""};
    struct Case {
        const char* situation;
        bool server_answers;
        std::vector<CardUse> cards;
        Plan plan;
        int card;         // with Plan::card: the index played on
        const char* why;  // in the reason
    };
    // situation                                      server  cards                        plan                 card  why
    const Case cases[] = {
        {"a server answers, no card",                  true,  {},                          Plan::session_server, -1, "a sound server answers this session"},
        {"a server answers, a free card",              true,  {free_card},                 Plan::session_server, -1, "a sound server answers this session"},
        {"a server answers, the card held",            true,  {busy_card},                 Plan::session_server, -1, "a sound server answers this session"},
        {"no server, no card",                         false, {},                          Plan::null_sink,      -1, "no sound server answers this session, and this machine has no sound card"},
        {"no server, a free card",                     false, {free_card},                 Plan::card,            0, "card 0, HDA Intel PCH (snd_hda_intel) is free"},
        {"no server, the card held",                   false, {busy_card},                 Plan::null_sink,      -1, "card 0, HDA Intel PCH (snd_hda_intel) is held by pulseaudio (pid 812)"},
        {"no server, the first held, the second free", false, {busy_card, second_free},    Plan::card,            1, "card 1, USB Audio"},
        {"no server, a card that only records",        false, {capture_only},              Plan::null_sink,      -1, "no sound card of this machine plays sound"},
    };
    for (const auto& c : cases) {
        const SoundChoice s = choose_sound(c.server_answers, c.cards);
        EXPECT_EQ(s.plan, c.plan) << c.situation;
        EXPECT_EQ(s.card ? s.card->index : -1, c.card) << c.situation;
        EXPECT_NE(s.why.find(c.why), std::string::npos) << c.situation << ": " << s.why;
        if (s.plan == Plan::null_sink) {
            EXPECT_EQ(s.why.rfind("--audible could not play the tune aloud: ", 0), 0u) << s.why;
        }
    }
}

std::string listed(const std::vector<CardUse>& uses)
{
    std::ostringstream out;
    for (const auto& u : uses)
        out << u.card.index << (u.plays ? " plays" : " records only") << ", held by: " << (u.held_by.empty() ? "nobody" : u.held_by)
            << "\n";
    return out.str();
}

// Who holds each card, as procfs shows it: an open playback substream names its owner;
// a sound server whose sink is suspended keeps only the control device open.
TEST(Audible, ReadsWhoHoldsEachCard)
{
    kit::TempDir dir("kit-sys");
    test_support::SysTree tree(dir.path());
    test_support::add_amd_workstation(tree);
    const std::string usb = tree.pci("0000:00:14.0", "0x8086", "0xa36d", "0x0c0330", "xhci_hcd");
    tree.sound(tree.usb(usb, "1-2", "0d8c", "0014", "snd-usb-audio"), 2, "Microphone", "USB-Audio", "USB Microphone",
               "C-Media USB Microphone at usb-0000:00:14.0-2", false);
    const auto hardware = read_hardware(dir.path());
    ASSERT_EQ(hardware.sound_cards.size(), 3u);
    EXPECT_EQ(listed(card_uses(dir.path(), hardware.sound_cards)),
              "0 plays, held by: nobody\n1 plays, held by: nobody\n2 records only, held by: nobody\n");

    tree.holds(0, 812, "pulseaudio", true);
    tree.holds(1, 913, "pipewire", false);
    EXPECT_EQ(listed(card_uses(dir.path(), hardware.sound_cards)),
              "0 plays, held by: pulseaudio (pid 812)\n1 plays, held by: pipewire (pid 913)\n2 records only, held by: nobody\n");
}

}  // namespace
}  // namespace kit_check
