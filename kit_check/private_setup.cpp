/*
 * Settles where the checked programs draw and play, and starts whatever private server that takes.
 * use_display and use_sound are the entry points: each takes a server named by the caller first,
 * otherwise gathers facts about the machine, lets choose_display or choose_sound decide from them,
 * and acts on the decision. When the preferred server does not start, they fall back to Xvfb or a
 * null sink and carry the reason along in the result's texts. The returned object holds the server
 * that was started, so it has to be kept while the programs run.
 */
#include "private_setup.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "child.h"

namespace kit_check {

namespace {

namespace fs = std::filesystem;

// Xvfb and Weston are both started at this size, so the programs get the same screen whichever is
// chosen.
constexpr int kScreenWidth  = 1024;  // kit-check's own display, either kind
constexpr int kScreenHeight = 768;
constexpr auto kDisplayLifetime = std::chrono::hours(4);  // its own display's hard deadline, as Xvfb's
const char* const kCardSink = "kitcard";  // the private server's sink on a sound card

// A file that is missing or unreadable gives an empty string, not an error; program() relies on
// this when a process has ended before its name is read.
std::string first_line(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// "pulseaudio (pid 812)", from proc/PID/comm under the root.
std::string program(const std::string& root, const std::string& pid)
{
    const std::string name = first_line(fs::path(root) / "proc" / pid / "comm");
    return (name.empty() ? "a program" : name) + " (pid " + pid + ")";
}

// The pids proc/asound/cardN/pcm*p/sub*/status names as owners of an open playback
// substream ("owner_pid   : 812"; a closed one says only "closed"), and whether the card
// has a playback device at all.
std::set<std::string> playback_owners(const fs::path& card, bool& plays)
{
    std::set<std::string> out;
    // Reset here because card_uses passes in true. A card folder that is missing or unreadable
    // leaves the loop without entries, so the card counts as one that cannot play.
    plays = false;
    std::error_code ec;
    for (const auto& pcm : fs::directory_iterator(card, ec)) {
        const std::string name = pcm.path().filename().string();
        // "pcm0p" is a playback device and "pcm0c" a capture one. The prefix test comes first, so
        // back() is not called on an empty name.
        if (name.rfind("pcm", 0) != 0 || name.back() != 'p') continue;
        // Set for the device's mere presence, whether or not one of its substreams is open.
        plays = true;
        std::error_code ec2;
        for (const auto& sub : fs::directory_iterator(pcm.path(), ec2)) {
            // Entries without a status file simply fail to open, and the loop below reads no lines
            // from them.
            std::ifstream in(sub.path() / "status");
            for (std::string line; std::getline(in, line);)
                if (line.rfind("owner_pid", 0) == 0) {
                    const auto colon = line.find(':');
                    const auto digits = line.find_first_of("0123456789", colon == std::string::npos ? 0 : colon);
                    // In "owner_pid   : 812" the colon is at 12 and the first digit at 14. With
                    // nothing after the number the second search gives npos, and substr cuts the
                    // oversized length at the line's end: "812".
                    if (digits != std::string::npos) out.insert(line.substr(digits, line.find_first_not_of("0123456789", digits) - digits));
                }
        }
    }
    return out;
}

// For each card index, the pids with one of its device files open: /dev/snd/controlCN,
// /dev/snd/pcmCNDxp (playback) or pcmCNDxc (capture, which a server holds beside it).
std::map<int, std::set<std::string>> device_holders(const std::string& root)
{
    std::map<int, std::set<std::string>> out;
    std::error_code ec;
    for (const auto& process : fs::directory_iterator(fs::path(root) / "proc", ec)) {
        const std::string pid = process.path().filename().string();
        // Only the folders named by digits are processes; /proc also holds entries such as
        // "asound" and "self". The parameter is unsigned char because isdigit is undefined for
        // negative values.
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](unsigned char c) { return std::isdigit(c); })) continue;
        std::error_code ec2;  // another user's descriptors are not ours to read
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", ec2)) {
            std::error_code ec3;
            // A descriptor may be closed between the listing and this read. The target is then
            // empty and matches neither pattern.
            const std::string target = fs::read_symlink(fd.path(), ec3).string();
            int card = -1;
            // %d stops at the first character that is no digit, so "/dev/snd/pcmC1D0p" gives card
            // 1 and "/dev/snd/controlC0" card 0. Other sound files, such as /dev/snd/timer, match
            // neither. The set keeps a process with several of these files open once.
            if (std::sscanf(target.c_str(), "/dev/snd/controlC%d", &card) == 1 ||
                std::sscanf(target.c_str(), "/dev/snd/pcmC%d", &card) == 1)
                out[card].insert(pid);
        }
    }
    return out;
}

}  // namespace

// Matches the exact lower-case words. An empty result is what the option parser turns into its
// error message.
std::optional<DisplayMode> display_mode(const std::string& word)
{
    if (word == "xvfb") return DisplayMode::xvfb;
    if (word == "weston") return DisplayMode::weston;
    if (word == "auto") return DisplayMode::automatic;
    return std::nullopt;
}

// Decides from its arguments alone and leaves the test of a device to `usable`. The two explicit
// modes return before any GPU is looked at; otherwise the first GPU whose render node is usable
// settles it. The reason returned goes into the display's description, after "since".
DisplayChoice choose_display(DisplayMode mode, const std::vector<Gpu>& gpus,
                             const std::function<bool(const std::string& device)>& usable)
{
    if (mode == DisplayMode::xvfb) return {false, "--private-display xvfb asks for it"};
    if (mode == DisplayMode::weston) return {true, "--private-display weston asks for it"};
    std::string closed;  // render nodes there but not open to this user
    for (const auto& gpu : gpus) {
        // A GPU without a render node is passed over and not listed as closed, so a machine with
        // only such GPUs gets the last reason below.
        if (gpu.render_node.empty()) continue;
        const std::string device = "/dev/dri/" + gpu.render_node;
        if (usable(device)) return {true, "the GPU " + describe(gpu) + " has a render node, " + device};
        closed += (closed.empty() ? "" : ", ") + device + " of " + describe(gpu);
    }
    if (!closed.empty())
        return {false, "this user cannot open the GPU's render node for drawing (" + closed +
                           "), so Weston would draw in software too"};
    return {false, gpus.empty() ? "this machine has no GPU" : "no GPU of this machine has a render node"};
}

bool device_usable(const std::string& device)
{
    // Drawing needs both read and write access to the node. access() also fails when the file does
    // not exist, so a vanished node counts as unusable.
    return access(device.c_str(), R_OK | W_OK) == 0;
}

std::string describe_card(const SoundCard& card)
{
    return "card " + std::to_string(card.index) + ", " + describe(card);
}

// Prefers an answering session server, then the first card that can play and that nobody holds,
// then the null sink. Only a Plan::card result carries a card, so callers may read it in that case
// alone.
SoundChoice choose_sound(bool server_answers, const std::vector<CardUse>& cards)
{
    if (server_answers)
        return {SoundChoice::Plan::session_server, std::nullopt,
                "a sound server answers this session: the tune plays through it, on whatever it plays to"};
    std::string held;
    for (const auto& c : cards) {
        if (!c.plays) continue;
        // One free card is enough: what was noted about held cards before it is dropped. With card
        // 0 held and card 1 free, card 1 is chosen.
        if (c.held_by.empty())
            return {SoundChoice::Plan::card, c.card, "no sound server answers, and " + describe_card(c.card) + " is free"};
        held += (held.empty() ? "" : "; ") + describe_card(c.card) + " is held by " + c.held_by;
    }
    if (!held.empty())
        return {SoundChoice::Plan::null_sink, std::nullopt,
                "--audible could not play the tune aloud: no sound server answers this session, and " + held};
    // The std::string makes the sum valid, since the conditional yields a plain char pointer and
    // two such pointers cannot be added.
    return {SoundChoice::Plan::null_sink, std::nullopt,
            std::string("--audible could not play the tune aloud: no sound server answers this session, and ") +
                (cards.empty() ? "this machine has no sound card" : "no sound card of this machine plays sound")};
}

std::vector<CardUse> card_uses(const std::string& root, const std::vector<SoundCard>& cards)
{
    // Walks the processes once for all cards. It complements playback_owners: that one sees only
    // open playback streams, while this one also finds a server holding just a control or capture
    // device, as far as its descriptors can be read.
    const auto holders = device_holders(root);
    std::vector<CardUse> out;
    for (const auto& card : cards) {
        // The true is only a placeholder, which playback_owners overwrites through its reference.
        CardUse use{card, true, ""};
        std::set<std::string> pids =
            playback_owners(fs::path(root) / "proc/asound" / ("card" + std::to_string(card.index)), use.plays);
        if (const auto h = holders.find(card.index); h != holders.end()) pids.insert(h->second.begin(), h->second.end());
        // kit-check's own open device files must not make a card look taken.
        pids.erase(std::to_string(getpid()));
        // The set orders pids as text, so 1200 is named before 812. An empty held_by is what
        // choose_sound reads as a free card.
        for (const auto& pid : pids) use.held_by += (use.held_by.empty() ? "" : ", ") + program(root, pid);
        out.push_back(use);
    }
    return out;
}

namespace {

// The first of the server's error lines, or the message's first line. PulseAudio's:
// "E: [pulseaudio] alsa-util.c: Error opening PCM device front:1: Device or resource
// busy"; PipeWire's: "[E][00588.289371] spa.alsa | [ alsa-pcm.c: 551 spa_alsa_open()]
// 'hw:1': playback open failed: Device or resource busy", whose message follows the
// function's name.
std::string first_error(const std::string& message)
{
    std::istringstream in(message);
    std::string first;
    for (std::string line; std::getline(in, line);) {
        if (first.empty()) first = line;
        // Returns at the first marked line, so later errors that follow from it are not reported.
        // Dropping the three characters of "E: " leaves the text from "[pulseaudio]" on.
        if (line.rfind("E: ", 0) == 0) return line.substr(3);
        // Both the "[E]" at the start and the "()] " after the function's name are needed.
        // Skipping the latter's four characters leaves the text from "'hw:1': playback open
        // failed" on.
        if (const auto at = line.find("()] "); line.rfind("[E]", 0) == 0 && at != std::string::npos)
            return line.substr(at + 4);
    }
    return first;
}

// kit-check's own server of that kind, on a null sink or the card `options` name.
std::unique_ptr<kit::PrivateServer> start_private(PrivateServerKind kind, const kit::PrivateServerOptions& options)
{
    // Kind none leaves the switch and reaches the throw. On the --audible path use_sound catches
    // that first, then meets it again when it starts the null sink, and there it reaches the
    // caller.
    switch (kind) {
    case PrivateServerKind::pulseaudio: return std::make_unique<kit::PulseServer>(options);
    case PrivateServerKind::pipewire: return std::make_unique<kit::PipeWireServer>(options);
    case PrivateServerKind::none: break;
    }
    throw std::runtime_error("no sound server of kit-check's own can start: this machine has neither PulseAudio "
                             "(pulseaudio) nor PipeWire (pipewire, wireplumber and pipewire-pulse); give one with "
                             "--pulse-server");
}

// A variable that is set but empty counts as unset, so it cannot yield a path such as "/pulse".
std::string env_or(const char* name, const std::string& otherwise)
{
    const char* v = std::getenv(name);
    return v && *v ? v : otherwise;
}

// The folder where libpulse looks for the session's server's socket: PULSE_RUNTIME_PATH,
// $XDG_RUNTIME_DIR/pulse, or, without a runtime folder, the link
// ~/.config/pulse/MACHINE-ID-runtime.
std::string session_runtime_folder()
{
    if (std::string given = env_or("PULSE_RUNTIME_PATH", ""); !given.empty()) return given;
    if (std::string runtime = env_or("XDG_RUNTIME_DIR", ""); !runtime.empty()) return runtime + "/pulse";
    const std::string config = env_or("XDG_CONFIG_HOME", env_or("HOME", "/nonexistent") + "/.config");
    // The trailing "-runtime" belongs to the link's name after the machine id. Without HOME the
    // path starts at /nonexistent, so the existence test made on it is expected to fail.
    return config + "/pulse/" + first_line("/etc/machine-id") + "-runtime";
}

// Whether a sound server answers this session (pactl info, as the programs would reach
// it), without letting libpulse start one of its own to answer (autospawn). Where the
// session has no runtime folder for it, libpulse would make one (/tmp/pulse-XXXX and a
// link to it in ~/.config/pulse): pactl then looks in an empty folder of the run's
// instead, where it finds nothing, as it would have there.
bool session_server_answers(const std::string& scratch)
{
    const std::string config = scratch + "/client.conf";
    kit::write_file(config, "autospawn = no\n");
    kit::ChildOptions o;
    o.argv = {"pactl", "info"};
    o.set_env = {{"PULSE_CLIENTCONFIG", config}};
    std::error_code ec;
    // With PULSE_SERVER set the server is named outright and need not be found through the runtime
    // folder. An error while looking counts as no folder, since this exists() reports it in ec.
    if (env_or("PULSE_SERVER", "").empty() && !fs::exists(session_runtime_folder(), ec)) {
        fs::create_directories(scratch + "/no-session-runtime");
        o.set_env["PULSE_RUNTIME_PATH"] = scratch + "/no-session-runtime";
    }
    // Bounds how long a server that accepts the connection but does not reply can hold up the
    // choice.
    o.hard_timeout = std::chrono::seconds(10);
    return kit::run(o).status.code == 0;
}

}  // namespace

// PulseAudio wins where both are installed; PipeWire serves only machines without it.
PrivateServerKind private_server_kind(bool pulseaudio, bool pipewire)
{
    if (pulseaudio) return PrivateServerKind::pulseaudio;
    if (pipewire) return PrivateServerKind::pipewire;
    return PrivateServerKind::none;
}

const char* server_software(PrivateServerKind kind)
{
    switch (kind) {
    case PrivateServerKind::pulseaudio: return "PulseAudio";
    case PrivateServerKind::pipewire: return "PipeWire";
    case PrivateServerKind::none: break;
    }
    return "no";
}

// These words differ from the enumerators' own names: private_software gives "private-xvfb" and
// private_gpu gives "private-weston".
const char* kind_name(DisplayKind kind)
{
    switch (kind) {
    case DisplayKind::given: return "given";
    case DisplayKind::private_software: return "private-xvfb";
    case DisplayKind::private_gpu: return "private-weston";
    }
    return "given";
}

DisplayInUse use_display(const std::string& given, DisplayMode mode)
{
    DisplayInUse d;
    // A given display is used as named: nothing is started, and `mode` has no effect.
    if (!given.empty()) {
        d.display = given;
        d.description = given + " (given)";
        return d;
    }
    // Not const, because the reason is rewritten below when Weston fails in automatic mode.
    DisplayChoice choice = choose_display(mode, read_hardware().gpus, device_usable);
    const std::string size = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight);
    if (choice.weston) {
        try {
            // X programs reach Weston through Xwayland, so both must be there. Looking first gives
            // a message that names the packages.
            if (!kit::on_path("weston") || !kit::on_path("Xwayland"))
                throw std::runtime_error("Weston is not installed (the weston and xwayland packages)");
            kit::Weston::Options o;
            o.width = kScreenWidth;
            o.height = kScreenHeight;
            o.gl = true;
            o.hard_timeout = kDisplayLifetime;
            // If the constructor throws, d.weston stays empty and the handler below decides
            // between an error and Xvfb.
            d.weston = std::make_unique<kit::Weston>(o);
            d.display = d.weston->display();
            d.kind = DisplayKind::private_gpu;
            d.why = choice.why;
            d.description = d.display + " (a private Weston " + d.weston->version() + ", headless, " + size +
                            ", with XWayland, started by kit-check since " + choice.why + "; Weston's GL renderer: " +
                            (d.weston->renderer().empty() ? "not named in its log" : d.weston->renderer()) + ")";
            return d;
        } catch (const std::exception& e) {
            // Someone who asked for Weston by name gets an error, not a quiet switch to software
            // drawing. Only the automatic choice goes on to Xvfb.
            if (mode == DisplayMode::weston) throw std::runtime_error(std::string("--private-display weston: ") + e.what());
            // Keeps both halves of the story, why Weston was chosen and why it failed, for the
            // Xvfb description below.
            choice.why = "Weston, chosen since " + choice.why + ", did not start: " + first_error(e.what());
        }
    }
    // Reached when Xvfb was chosen and when Weston failed. A depth of 24 equals kFullDepthBits, so
    // this display is not a shallow one by that measure.
    d.xvfb = std::make_unique<kit::XServer>(kScreenWidth, kScreenHeight, 24);
    d.display = d.xvfb->display();
    d.kind = DisplayKind::private_software;
    d.why = choice.why;
    d.description = d.display + " (a private Xvfb, " + size + ", 24 bits, started by kit-check since " + choice.why + ")";
    return d;
}

// Tries in order the given server, what --audible allows, and a private null sink. A given server
// returns first, so it takes precedence over `audible`. Each description ends in "; ", ready for
// more text to follow.
SoundInUse use_sound(const std::string& given_server, bool audible, const std::string& scratch)
{
    SoundInUse s;
    // The session's server as its own clients reach it: a PULSE_SERVER of the session's
    // is handed on, since the programs are started without the caller's.
    const char* session = std::getenv("PULSE_SERVER");
    if (session && *session) s.env["PULSE_SERVER"] = session;
    if (!given_server.empty()) {
        // "default" leaves the session's PULSE_SERVER, if any, as set above; any other name
        // replaces it.
        if (given_server != "default") s.env["PULSE_SERVER"] = given_server;
        s.kind = "given";  // recorded from its default sink's monitor, named once it answers (run.cpp)
        s.description = "the given PulseAudio server (" + given_server + "), recorded from its default sink's monitor; ";
        return s;
    }
    const PrivateServerKind kind = private_server_kind(kit::on_path("pulseaudio"), kit::pipewire_installed());
    const std::string software = server_software(kind);
    if (audible) {
        // The cards are examined even when a server answers, since both arguments are evaluated
        // before the call.
        const SoundChoice choice =
            choose_sound(session_server_answers(scratch), card_uses(sys_root(), read_hardware().sound_cards));
        switch (choice.plan) {
        case SoundChoice::Plan::session_server:
            // Treated like a server given by name: nothing is started, and the environment already
            // carries the session's PULSE_SERVER where there is one.
            s.kind = "given";
            s.description = "the sound server this session reaches (--audible: " + choice.why +
                            "), recorded from its default sink's monitor; ";
            return s;
        case SoundChoice::Plan::card:
            // A card that looked free can still refuse, for instance when another program opens it
            // in the meantime. That is no reason to end the run, so it is caught and recorded.
            try {
                kit::PrivateServerOptions o;
                o.sink = kCardSink;
                o.alsa_card = choice.card->index;
                s.server = start_private(kind, o);
                // Replaces the whole environment, the session's PULSE_SERVER included, so that the
                // programs reach the private server and not the session's.
                s.env = s.server->client_env();
                s.monitor = s.server->monitor();
                s.kind = "private-card";
                s.card = choice.card;
                s.description = "a private " + software + " server started by kit-check, playing aloud on " +
                                describe_card(*choice.card) + " through its ALSA sink \"" + s.server->sink() +
                                "\" (--audible: " + choice.why + "), recorded from that sink's monitor; ";
                return s;
            } catch (const std::exception& e) {
                // Recorded before leaving the switch for the null sink below, whose description
                // then quotes it in brackets.
                s.not_aloud = "--audible could not play the tune aloud: the private " + software +
                              " server could not open " + describe_card(*choice.card) + " (" + first_error(e.what()) + ")";
            }
            break;
        case SoundChoice::Plan::null_sink:
            s.not_aloud = choice.why;
            break;
        }
    }
    // Default options name no card, which gives the null sink. This start stands outside any try:
    // there is nothing left to fall back to, so a failure goes to the caller.
    s.server = start_private(kind, kit::PrivateServerOptions{});
    s.env = s.server->client_env();
    s.monitor = s.server->monitor();
    s.kind = "private-null-sink";
    s.description = "a private " + software + " server started by kit-check" +
                    (kind == PrivateServerKind::pipewire ? " (pipewire, WirePlumber and pipewire-pulse, since this machine "
                                                           "has no pulseaudio)"
                                                         : "") +
                    ", null sink \"" + s.server->sink() + "\" at 22050 Hz mono" +
                    (s.not_aloud.empty() ? "" : " (" + s.not_aloud + ")") + "; ";
    return s;
}

}  // namespace kit_check
