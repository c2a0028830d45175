// A private PipeWire for a machine whose sound server is PipeWire: `pipewire` with a sink
// of its own configuration (a null sink, or a sound card's ALSA sink), WirePlumber to link
// the streams to it, and `pipewire-pulse` for the PulseAudio clients (the programs, pactl,
// parec), all three in a folder of their own that is removed with the object. Nothing of
// the user's configuration or of the desktop's own sound server is read or reached: the
// configuration is written into that folder, which is their home, runtime folder and
// configuration folder, and no session bus is used. Without a card nothing opens one.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "child.h"
#include "private_server.h"

namespace kit {

class PipeWireServer : public PrivateServer {
public:
    using Options = PrivateServerOptions;
    // Starts the three and waits until the sink is the server's default, which WirePlumber
    // sets once it manages the graph; throws with their output if that does not happen in
    // time (a card that cannot be opened ends pipewire at once).
    PipeWireServer();
    explicit PipeWireServer(Options options);
    ~PipeWireServer() override;
    PipeWireServer(const PipeWireServer&) = delete;
    PipeWireServer& operator=(const PipeWireServer&) = delete;

    std::map<std::string, std::string> client_env() const override;
    const std::string& sink() const override { return options_.sink; }
    // The folder the three run in: home, runtime and configuration folder.
    const std::string& folder() const { return dir_->path(); }
    // The output of each of the three, for an error message.
    std::string logs() const;

private:
    Options options_;
    std::unique_ptr<TempDir> dir_;
    std::string runtime_;  // XDG_RUNTIME_DIR of the three: pipewire-0 and pulse/native
    std::string socket_;
    std::unique_ptr<Child> pipewire_;
    std::unique_ptr<Child> wireplumber_;
    std::unique_ptr<Child> pulse_;
};

// Whether this machine can run PipeWireServer: pipewire, wireplumber and pipewire-pulse
// on PATH.
bool pipewire_installed();

}  // namespace kit
