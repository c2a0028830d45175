// A private PipeWire for a machine whose sound server is PipeWire: `pipewire` with a sink
// of its own configuration (a null sink, or a sound card's ALSA sink), WirePlumber to link
// the streams to it, and `pipewire-pulse` for the PulseAudio clients (the programs, pactl,
// parec), all three in a folder of their own that is removed with the object. Nothing of
// the user's configuration or of the desktop's own sound server is read or reached: the
// configuration is written into that folder, which is their home, runtime folder and
// configuration folder, and no session bus is used. Without a card nothing opens one.
// Started as a desktop session starts them instead (PipeWireSession), the three read the
// system's configuration in the session's runtime folder and on its bus.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "private_server.h"

namespace kit {

// A desktop session's PipeWire: the system's configuration (WirePlumber's less its
// device monitors, so that the sink is the only device on any machine), in the session's
// runtime folder, which is also its home, with the session's environment (its bus).
struct PipeWireSession {
    std::string runtime_dir;
    std::map<std::string, std::string> env;
    // Without WirePlumber the server answers but links no stream and chooses no default
    // sink, as on a desktop whose session manager did not start.
    bool session_manager = true;
};

class PipeWireServer : public PrivateServer {
public:
    using Options = PrivateServerOptions;
    // Starts the three and waits until the sink is the server's default, which WirePlumber
    // sets once it manages the graph; throws with their output if that does not happen in
    // time (a card that cannot be opened ends pipewire at once).
    PipeWireServer();
    explicit PipeWireServer(Options options);
    // As a desktop session starts them. The sink is a null sink made through the
    // PulseAudio interface, as a user makes one, at the server's own rate and channels
    // (`options.format` and `options.alsa_card` are not used); with the session manager
    // it waits until the sink is the default, as above.
    PipeWireServer(Options options, const PipeWireSession& session);
    ~PipeWireServer() override;
    PipeWireServer(const PipeWireServer&) = delete;
    PipeWireServer& operator=(const PipeWireServer&) = delete;

    std::map<std::string, std::string> client_env() const override;
    const std::string& sink() const override { return options_.sink; }
    // The folder the three run in: home, runtime and configuration folder.
    const std::string& folder() const { return folder_; }
    // The environment the three run in, with which PipeWire's own tools (pw-dump) reach them.
    const std::map<std::string, std::string>& env() const { return env_; }
    // The output of each of the three, for an error message.
    std::string logs() const;

private:
    // Starts pipewire, waits until its socket takes connections, then WirePlumber (unless
    // left out) and pipewire-pulse. `unset`: what of the caller's environment they do not get.
    void start_servers(std::vector<std::string> daemon, bool session_manager, std::vector<std::string> pulse,
                       const std::vector<std::string>& unset, std::chrono::steady_clock::time_point deadline);
    // Whether all three (or two, without WirePlumber) still run.
    bool running() const;
    // pactl on this server, in the C locale: its output and exit status.
    RunResult pactl(const std::vector<std::string>& args) const;
    // Ends the three and returns the error of a start that failed.
    std::runtime_error failed(const std::string& what);

    Options options_;
    std::unique_ptr<TempDir> dir_;  // kit-check's own setup's folder; none in a session's
    std::string folder_;
    std::string runtime_;  // XDG_RUNTIME_DIR of the three: pipewire-0 and pulse/native
    std::string socket_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<Child> pipewire_;
    std::unique_ptr<Child> wireplumber_;
    std::unique_ptr<Child> pulse_;
};

// Whether this machine can run PipeWireServer: pipewire, wireplumber and pipewire-pulse
// on PATH.
bool pipewire_installed();

}  // namespace kit
