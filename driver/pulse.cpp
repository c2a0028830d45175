#include "pulse.h"

#include <csignal>
#include <filesystem>
#include <stdexcept>

#include "wait.h"

namespace kit {

namespace {

std::string pulse_format(const PcmFormat& f)
{
    if (f.bits == 8) return "u8";
    return f.big_endian ? "s16be" : "s16le";
}

}  // namespace

PulseServer::PulseServer() : PulseServer(Options{}) {}

PulseServer::PulseServer(Options options)
    : options_(std::move(options)), dir_(std::make_unique<TempDir>("kit-pulse"))
{
    socket_ = *dir_ / "native";
    const auto& f = options_.format;
    ChildOptions o;
    o.argv = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
              "--disable-shm=yes", "--log-target=stderr",
              options_.alsa_card ? "--load=module-alsa-sink device_id=" + std::to_string(*options_.alsa_card) +
                                       " sink_name=" + options_.sink
                                 : "--load=module-null-sink sink_name=" + options_.sink + " format=" + pulse_format(f) +
                                       " rate=" + std::to_string(f.rate) + " channels=" + std::to_string(f.channels),
              "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
              "--load=module-always-sink"};
    // A private home and runtime folder: no system daemon, no D-Bus, no other user's server.
    o.set_env = {{"HOME", dir_->path()}, {"XDG_RUNTIME_DIR", dir_->path()}, {"XDG_CONFIG_HOME", *dir_ / "config"}};
    o.unset_env = {"PULSE_SERVER", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
    o.hard_timeout = options_.hard_timeout;
    server_ = std::make_unique<Child>(o);

    // Ready once a client gets an answer through the socket.
    std::string last;
    bool ready = false;
    wait_until(
        [&] {
            if (!server_->running()) return true;
            if (!std::filesystem::exists(socket_)) return false;
            ChildOptions q;
            q.argv = {"pactl", "list", "short", "sinks"};
            q.set_env = client_env();
            q.c_locale = true;
            q.hard_timeout = std::chrono::seconds(5);
            const RunResult r = run(q);
            ready = r.status.code == 0 && r.out.find(options_.sink) != std::string::npos;
            last = r.err;
            return ready;
        },
        options_.start_timeout, std::chrono::milliseconds(20));
    if (ready) return;
    throw std::runtime_error("PulseAudio did not come up; its output:\n" + server_->stderr_text() + last);
}

PulseServer::~PulseServer()
{
    server_.reset();
}

std::map<std::string, std::string> PulseServer::client_env() const
{
    // The server's own cookie (it accepts clients without one): a client whose user has no
    // home folder would otherwise say on standard error that it found none. Its own sink
    // too: a PULSE_SINK of the user's (the desktop's sink) names nothing on this server,
    // and a stream sent there fails instead of reaching the null sink.
    return {{"PULSE_SERVER", "unix:" + socket_}, {"PULSE_RUNTIME_PATH", dir_->path()},
            {"PULSE_COOKIE", *dir_ / "config/pulse/cookie"}, {"PULSE_SINK", options_.sink}};
}

void PulseServer::kill()
{
    server_->kill_now();
}

Recorder::Recorder(const PrivateServer& server, const std::string& path, PcmFormat format)
    : Recorder(server.client_env(), server.monitor(), path, format)
{
}

Recorder::Recorder(const std::map<std::string, std::string>& client_env, const std::string& source,
                   const std::string& path, PcmFormat format, std::chrono::milliseconds fragment)
    : path_(path), format_(format)
{
    ChildOptions o;
    o.argv = {"parec", "-d", source, "--raw", "--latency-msec=" + std::to_string(fragment.count()),
              "--rate=" + std::to_string(format.rate), "--channels=" + std::to_string(format.channels),
              "--format=" + pulse_format(format), path};
    o.set_env = client_env;
    o.unset_env = {kUserStreamLatency};  // the fragments asked for above, not the user's latency
    o.hard_timeout = std::chrono::seconds(120);
    parec_ = std::make_unique<Child>(o);
}

Recorder::~Recorder()
{
    parec_.reset();
}

bool Recorder::wait_recorded(double seconds, std::chrono::milliseconds timeout)
{
    const auto want = static_cast<std::uintmax_t>(seconds * format_.rate * format_.frame_bytes());
    bool recorded = false;
    wait_until(
        [&] {
            std::error_code ec;
            const auto size = std::filesystem::file_size(path_, ec);
            recorded = !ec && size >= want;
            return recorded || !parec_->running();
        },
        timeout, std::chrono::milliseconds(10));
    return recorded;
}

Signal Recorder::stop()
{
    parec_->signal(SIGINT);
    if (!parec_->wait_exit(std::chrono::seconds(5))) parec_->kill_now();
    return to_signal(read_file(path_), format_);
}

}  // namespace kit
