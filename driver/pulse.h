// A sound server of kit-check's own: a private user-space PulseAudio
// with a null sink (or a sound card's sink), reached only through its own socket, and a
// recorder of what reaches the sink (parec on the sink's monitor). Both end with their
// objects. pipewire.h has the same server on PipeWire; private_server.h their base.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "child.h"
#include "private_server.h"
#include "wav.h"

namespace kit {

class PulseServer : public PrivateServer {
public:
    using Options = PrivateServerOptions;
    // Starts the server and waits until a client can talk to it; throws with its
    // output if it does not come up in time.
    PulseServer();
    explicit PulseServer(Options options);
    ~PulseServer() override;
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    std::map<std::string, std::string> client_env() const override;
    const std::string& sink() const override { return options_.sink; }
    // Kills the server at once, as a crashing sound server goes away.
    void kill();
    Child& child() { return *server_; }

private:
    Options options_;
    std::unique_ptr<TempDir> dir_;
    std::string socket_;
    std::unique_ptr<Child> server_;
};

// A user's setting for every PulseAudio stream of theirs (libpulse reads it in each
// client): the latency a stream asks for, in place of the program's own. A recorder's
// fragments are its measurement and never the user's, and the programs on a private
// server play as they would on their own (at 1000 ms, the end of the tune went missing
// from the recording, and the classic library stopped its device before the end).
inline const char* const kUserStreamLatency = "PULSE_LATENCY_MSEC";

// How much a recorder of a sink's monitor asks the server to gather at a time.
// PulseAudio: short, since a sink may render a whole latency ahead and rewind it when a
// stream starts, which its monitor cannot take back: at 100 ms the first 90 ms of a tune
// went missing from the recording, at 20 ms nothing did.
constexpr std::chrono::milliseconds kPulseFragment{20};
// PipeWire: long, since it runs the whole graph at the shortest cycle any stream asks
// for; a 20 ms recorder ran the sink at 512 frames instead of the 2048 the program alone
// gets, leaving the program a quarter of the time to answer each request.
constexpr std::chrono::milliseconds kPipeWireFragment{100};

// Records the sink's monitor into a file, in a fixed raw format (little-endian 16-bit
// by default), from construction to stop().
class Recorder {
public:
    Recorder(const PrivateServer& server, const std::string& path, PcmFormat format = {22050, 1, 16, false});
    // Records `source` on the server that `client_env` reaches: a server the kit did not
    // start, e.g. the workstation's own: its default sink's monitor, by name ("speakers.monitor").
    // `fragment`: the latency the recorder asks for (see kPipeWireFragment).
    Recorder(const std::map<std::string, std::string>& client_env, const std::string& source,
             const std::string& path, PcmFormat format = {22050, 1, 16, false},
             std::chrono::milliseconds fragment = kPulseFragment);
    ~Recorder();
    // Waits until `seconds` of sound have been written, which shows the stream runs.
    bool wait_recorded(double seconds, std::chrono::milliseconds timeout);
    // Ends the recording the way parec expects (SIGINT, so it flushes what it holds)
    // and returns what it recorded.
    Signal stop();

private:
    std::string path_;
    PcmFormat format_;
    std::unique_ptr<Child> parec_;
};

}  // namespace kit
