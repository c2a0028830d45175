// What kit-check starts of its own when it is given no display or no sound server: which
// private display (Xvfb, always drawn in software, or Weston's headless backend with its
// GL renderer, drawn on the GPU where the machine has one), and where a private sound
// server sends the tune with --audible (a sound card nobody holds, or the null sink).
// The choices are kept apart from looking at the machine, so they can be tried on any.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hardware.h"
#include "notes.h"
#include "pipewire.h"
#include "pulse.h"
#include "weston.h"
#include "xserver.h"

namespace kit_check {

// --private-display.
enum class DisplayMode { xvfb, weston, automatic };
// "xvfb", "weston" or "auto"; nothing for any other word.
std::optional<DisplayMode> display_mode(const std::string& word);

struct DisplayChoice {
    bool weston = false;
    std::string why;  // "a GPU's render node, /dev/dri/renderD128 of AMD ... (amdgpu)", ...
};
// auto: Weston where a GPU has a render node this user can draw through (`usable`: its
// device, "/dev/dri/renderD128", opens for reading and writing), since only then can
// Weston's GL renderer and XWayland reach the GPU; Xvfb otherwise (Weston would draw in
// software too, and take longer to start).
DisplayChoice choose_display(DisplayMode mode, const std::vector<Gpu>& gpus,
                             const std::function<bool(const std::string& device)>& usable);
// Whether this user may open the device for reading and writing.
bool device_usable(const std::string& device);

// A sound card, and who holds it: a program with one of its playback devices or its
// control device open (a sound server keeps the control device open while it manages
// the card, even with its sink suspended).
struct CardUse {
    SoundCard card;
    bool plays = true;    // it has a playback device (a capture-only card has none)
    std::string held_by;  // "pulseaudio (pid 812)"; empty when nobody holds it
};

// --audible, without --pulse-server: where the tune goes.
struct SoundChoice {
    enum class Plan { session_server, card, null_sink };
    Plan plan = Plan::null_sink;
    std::optional<SoundCard> card;  // with Plan::card
    std::string why;                // why this plan: for the report, and the note when it is the null sink
};
// A sound server that answers this session plays it (on the card it holds); else the
// first card that plays and nobody holds, through a private server that opens it;
// else the null sink, saying whether there was no card or which program holds each.
SoundChoice choose_sound(bool server_answers, const std::vector<CardUse>& cards);

// The machine's sound cards under `root` (as read_hardware reads them), with whether
// each plays and who holds it: proc/asound/cardN/pcm*p/sub*/status names the program
// that has a playback device open; proc/PID/fd the programs with one of the card's
// device files (/dev/snd/pcmCNDxp, /dev/snd/controlCN) open, as far as this user may
// look.
std::vector<CardUse> card_uses(const std::string& root, const std::vector<SoundCard>& cards);

// "card 1, HDA Intel PCH (snd_hda_intel)", for a line.
std::string describe_card(const SoundCard& card);

// The display the programs run on: the one given (--display), or kit-check's own, as
// choose_display chose it for this machine (under KIT_SYS_ROOT).
struct DisplayInUse {
    std::string display;         // ":N"
    DisplayKind kind = DisplayKind::given;
    std::string why;             // why kit-check took its own display of this kind; empty for a given one
    std::string description;     // the machine table's "Display" row
    std::unique_ptr<kit::XServer> xvfb;
    std::unique_ptr<kit::Weston> weston;
};
// Throws when the display asked for cannot start (--private-display weston without
// Weston); auto falls back to Xvfb, saying why.
DisplayInUse use_display(const std::string& given, DisplayMode mode);
// The report's name for the display's kind: "given", "private-xvfb", "private-weston".
const char* kind_name(DisplayKind kind);

// Which sound server kit-check starts of its own: the machine's PulseAudio (`pulseaudio`)
// where it has one, else its PipeWire (pipewire, wireplumber and pipewire-pulse), so that
// the kit needs no sound server the machine does not have; nothing without either.
enum class PrivateServerKind { pulseaudio, pipewire, none };
PrivateServerKind private_server_kind(bool pulseaudio, bool pipewire);
// "PulseAudio", "PipeWire".
const char* server_software(PrivateServerKind kind);

// The sound server the tune plays into: the one given (--pulse-server), or kit-check's
// own (private_server_kind: PulseAudio or PipeWire, as the programs on PATH say), on a
// null sink or (with --audible, as choose_sound chose) on a card.
struct SoundInUse {
    std::map<std::string, std::string> env;  // reaches the server
    std::string monitor;                     // what to record there: the private sink's monitor (empty for a
                                             // given server, whose default sink's monitor is named once it answers)
    std::string kind;                        // "given", "private-null-sink", "private-card"
    std::string description;                 // the machine table's "Sound server" row, before pactl's words
    std::optional<SoundCard> card;           // private-card: the card it plays on
    std::string not_aloud;                   // --audible could not play it aloud: why (for the null-sink note)
    std::unique_ptr<kit::PrivateServer> server;  // kit-check's own; null for a given one
};
// `scratch`: a private folder for the client configuration its questions use.
SoundInUse use_sound(const std::string& given_server, bool audible, const std::string& scratch);

}  // namespace kit_check
