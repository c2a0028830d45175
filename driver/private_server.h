// The base of the kit's own sound servers (PulseServer, PipeWireServer): what a server
// plays into and how a PulseAudio client reaches it and no other.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "wav.h"

namespace kit {

// What a private server plays into.
struct PrivateServerOptions {
    std::string sink = "kit22";
    // The sink runs in the format the kit's programs ask for, so nothing is resampled
    // on the way to the recorder.
    PcmFormat format{22050, 1, 16, true};
    // A sound card to play on instead of the null sink (ALSA's card index): the server
    // opens it itself and the sink, named `sink`, runs in the card's own format.
    // Starting fails, with the server's output, when the card cannot be opened (another
    // server holds it).
    std::optional<int> alsa_card;
    std::chrono::milliseconds start_timeout = std::chrono::seconds(15);
    std::chrono::milliseconds hard_timeout = std::chrono::seconds(170);
};

// A sound server of the kit's own that PulseAudio clients reach through its socket alone.
class PrivateServer {
public:
    virtual ~PrivateServer() = default;
    // The environment a client needs to reach this server and no other.
    virtual std::map<std::string, std::string> client_env() const = 0;
    virtual const std::string& sink() const = 0;
    // The sink's monitor source, which a recorder reads.
    std::string monitor() const;
};

}  // namespace kit
