#include "pipewire.h"

#include <csignal>
#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "wait.h"

namespace kit {

namespace {

namespace fs = std::filesystem;

constexpr auto kPoll        = std::chrono::milliseconds(20);  // between looks at a server that is starting
constexpr auto kStopTimeout = std::chrono::seconds(3);        // from SIGTERM to SIGKILL
constexpr int  kQuantum     = 1024;  // frames the graph renders a cycle unless a stream asks for fewer

// The names of the configuration files the three read, in the folder's config/.
const char* const kDaemonConfig = "kit-pipewire.conf";
const char* const kPulseConfig  = "kit-pipewire-pulse.conf";

std::string pipewire_format(const PcmFormat& f)
{
    if (f.bits == 8) return "U8";
    return f.big_endian ? "S16BE" : "S16LE";
}

// The libraries and modules every one of the three needs; no D-Bus (there is no session
// bus of ours, and the desktop's is not ours to use).
const char* const kCommon = R"(context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
    api.alsa.*      = alsa/libspa-alsa
}
)";

// The daemon: the graph's clock at the sink's rate, its drivers, and the sink, declared
// here rather than found by a device monitor, so that no other device is opened.
std::string daemon_config(const PrivateServerOptions& o)
{
    const PcmFormat& f = o.format;
    std::string sink;
    std::string clock;
    if (o.alsa_card) {
        // The card in its own format, as the desktop's server would play it.
        sink = "            factory.name     = api.alsa.pcm.sink\n"
               "            api.alsa.path    = \"hw:" + std::to_string(*o.alsa_card) + "\"\n";
    } else {
        // In the programs' format, the graph at its rate: nothing resampled on the way
        // to the recorder.
        sink = "            factory.name     = support.null-audio-sink\n"
               "            audio.format     = " + pipewire_format(f) + "\n"
               "            audio.rate       = " + std::to_string(f.rate) + "\n"
               "            audio.channels   = " + std::to_string(f.channels) + "\n" +
               (f.channels == 1 ? "            audio.position   = [ MONO ]\n" : "") +
               "            monitor.channel-volumes = true\n";
        clock = "    default.clock.rate          = " + std::to_string(f.rate) + "\n"
                "    default.clock.allowed-rates = [ " + std::to_string(f.rate) + " ]\n";
    }
    return "context.properties = {\n"
           "    core.daemon  = true\n"
           "    core.name    = pipewire-0\n"
           "    support.dbus = false\n" +
           clock +
           "    default.clock.quantum       = " + std::to_string(kQuantum) + "\n"
           "}\n" + kCommon +
           R"(context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    { factory = spa-node-factory
        args = {
            factory.name    = support.node.driver
            node.name       = Dummy-Driver
            node.group      = pipewire.dummy
            priority.driver = 20000
        }
    }
    { factory = spa-node-factory
        args = {
            factory.name    = support.node.driver
            node.name       = Freewheel-Driver
            node.group      = pipewire.freewheel
            node.freewheel  = true
            priority.driver = 19000
        }
    }
    { factory = adapter
        args = {
)" + sink +
           "            node.name        = \"" + o.sink + "\"\n"
           "            node.description = \"kit-check's sink " + o.sink + "\"\n"
           "            media.class      = Audio/Sink\n"
           "            object.linger    = true\n"
           "        }\n"
           "    }\n"
           "]\n";
}

// pipewire-pulse: the PulseAudio interface, on the folder's socket alone.
std::string pulse_config(const std::string& socket)
{
    return std::string("context.properties = {\n"
                       "    support.dbus = false\n"
                       "}\n") +
           kCommon +
           "context.modules = [\n"
           "    { name = libpipewire-module-protocol-native }\n"
           "    { name = libpipewire-module-client-node }\n"
           "    { name = libpipewire-module-adapter }\n"
           "    { name = libpipewire-module-metadata }\n"
           "    { name = libpipewire-module-protocol-pulse\n"
           "        args = { server.address = [ \"unix:" + socket + "\" ] }\n"
           "    }\n"
           "]\n";
}

// WirePlumber as the policy alone: it wraps each node, links each stream to its target
// or the default sink, and makes the one sink the default; no device monitor (the
// machine's cards, cameras and Bluetooth stay untouched), no access portal, nothing kept
// between runs.
const char* const kWirePlumberConfig = R"(context.properties = {
    log.level = 2
    wireplumber.script-engine = lua-scripting
    support.dbus = false
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-session-manager }
]
wireplumber.components = [
    { name = libwireplumber-module-lua-scripting, type = module }
    { name = kit-policy.lua, type = config/lua }
]
)";
const char* const kWirePlumberPolicy = R"(components = {
    { "libwireplumber-module-metadata", type = "module" },
    { "libwireplumber-module-si-node", type = "module" },
    { "libwireplumber-module-si-audio-adapter", type = "module" },
    { "libwireplumber-module-si-standard-link", type = "module" },
    { "libwireplumber-module-si-audio-endpoint", type = "module" },
    { "libwireplumber-module-default-nodes", type = "module", args = { ["use-persistent-storage"] = false } },
    { "libwireplumber-module-default-nodes-api", type = "module" },
    { "create-item.lua", type = "script/lua", args = { ["audio.no-dsp"] = false } },
    { "policy-node.lua", type = "script/lua", args = { ["move"] = true, ["follow"] = true, ["audio.no-dsp"] = false } },
}
)";

// WirePlumber's own configuration in a session's folder, less the monitors of sound
// cards, cameras and Bluetooth: the null sink is the only device, on any machine. (Files
// of the same name in the user's folder replace the system's.)
void write_session_wireplumber_config(const std::string& dir)
{
    fs::create_directories(dir + "/main.lua.d");
    fs::create_directories(dir + "/bluetooth.lua.d");
    write_file(dir + "/main.lua.d/90-enable-all.lua",
               "-- as the system's, without alsa_monitor, v4l2_monitor and libcamera_monitor\n"
               "load_module(\"metadata\")\n"
               "default_access.enable()\n"
               "device_defaults.enable()\n"
               "stream_defaults.enable()\n"
               "load_script(\"intended-roles.lua\")\n"
               "load_script(\"suspend-node.lua\")\n");
    write_file(dir + "/bluetooth.lua.d/90-enable-all.lua", "-- no Bluetooth monitor\n");
}

// The server's name in `pactl --format=json info`, or "" when it did not answer.
std::string server_name(const RunResult& info)
{
    if (info.status.code != 0) return "";
    const auto j = nlohmann::json::parse(info.out, nullptr, false);
    if (!j.is_object() || !j.contains("server_name") || !j["server_name"].is_string()) return "";
    return j["server_name"].get<std::string>();
}

std::string log_of(const std::string& name, Child* child)
{
    if (!child) return "";
    return "--- " + name + (child->running() ? " (running)" : " (ended)") + ":\n" + tail_of(child->stderr_text()) + "\n";
}

// Ends a server politely so that it lets go of its clients, then by force.
void stop(std::unique_ptr<Child>& child)
{
    if (!child) return;
    child->signal(SIGTERM);
    if (!child->wait_exit(kStopTimeout, false)) child->kill_now();
    child.reset();
}

}  // namespace

bool pipewire_installed()
{
    return on_path("pipewire") && on_path("wireplumber") && on_path("pipewire-pulse");
}

PipeWireServer::PipeWireServer() : PipeWireServer(Options{}) {}

PipeWireServer::PipeWireServer(Options options)
    : options_(std::move(options)), dir_(std::make_unique<TempDir>("kit-pipewire")), folder_(dir_->path())
{
    // The folder (0700, as mkdtemp makes it) is home, runtime and configuration folder of
    // all three: what they write lands there, and no file of the user's is read.
    runtime_ = *dir_ / "runtime";
    socket_ = runtime_ + "/pulse/native";
    const std::string config = *dir_ / "config";
    fs::create_directories(runtime_ + "/pulse");
    fs::permissions(runtime_, fs::perms::owner_all);
    fs::create_directories(config + "/wireplumber");
    write_file(config + "/" + kDaemonConfig, daemon_config(options_));
    write_file(config + "/" + kPulseConfig, pulse_config(socket_));
    write_file(config + "/wireplumber/wireplumber.conf", kWirePlumberConfig);
    write_file(config + "/wireplumber/kit-policy.lua", kWirePlumberPolicy);

    env_ = {
        {"HOME", dir_->path()},
        {"XDG_RUNTIME_DIR", runtime_},
        {"PIPEWIRE_RUNTIME_DIR", runtime_},
        {"PULSE_RUNTIME_PATH", runtime_ + "/pulse"},
        {"PIPEWIRE_CONFIG_DIR", config},  // read alone, in place of /etc, /usr/share and ~/.config
        {"WIREPLUMBER_CONFIG_DIR", config + "/wireplumber"},
        {"XDG_CONFIG_HOME", *dir_ / "home-config"},
        {"XDG_STATE_HOME", *dir_ / "home-state"},
        {"XDG_DATA_HOME", *dir_ / "home-data"},
        {"XDG_CACHE_HOME", *dir_ / "home-cache"},
    };
    const auto deadline = Clock::now() + options_.start_timeout;
    // Nothing of another sound server or session; their logs on standard error.
    start_servers({"pipewire", "-c", kDaemonConfig}, true, {"pipewire-pulse", "-c", kPulseConfig},
                  {"PULSE_SERVER", "PIPEWIRE_REMOTE", "PIPEWIRE_CONFIG_NAME", "PIPEWIRE_CONFIG_PREFIX",
                   "WIREPLUMBER_DATA_DIR", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "JOURNAL_STREAM"},
                  deadline);

    // Ready once the PulseAudio interface names the sink as its default: WirePlumber has
    // then taken the graph in hand, and links what plays.
    std::string last;
    bool ready = false;
    wait_until(
        [&] {
            if (!running()) return true;
            if (!accepts_connections(socket_)) return false;
            const RunResult r = pactl({"get-default-sink"});
            ready = r.status.code == 0 && r.out == options_.sink + "\n";
            last = r.err;
            return ready;
        },
        deadline, kPoll);
    if (!ready)
        throw failed("the sink " + options_.sink + " did not become the default sink" + (last.empty() ? "" : " (" + last + ")"));
}

PipeWireServer::PipeWireServer(Options options, const PipeWireSession& session)
    : options_(std::move(options)), folder_(session.runtime_dir)
{
    runtime_ = session.runtime_dir;
    socket_ = runtime_ + "/pulse/native";
    // The same runtime folder, home and session bus for all three.
    env_ = session.env;
    env_["XDG_RUNTIME_DIR"] = runtime_;
    env_["HOME"] = runtime_;
    env_["XDG_CONFIG_HOME"] = runtime_ + "/config";
    env_["XDG_STATE_HOME"] = runtime_ + "/state";
    if (session.session_manager) write_session_wireplumber_config(env_["XDG_CONFIG_HOME"] + "/wireplumber");
    const auto deadline = Clock::now() + options_.start_timeout;
    start_servers({"pipewire"}, session.session_manager, {"pipewire-pulse"},
                  {"PULSE_SERVER", "PIPEWIRE_REMOTE", "DISPLAY", "WAYLAND_DISPLAY"}, deadline);

    // Ready once the PulseAudio interface answers as PipeWire.
    bool answered = false;
    wait_until(
        [&] {
            answered = server_name(pactl({"--format=json", "info"})).rfind("PulseAudio (on PipeWire", 0) == 0;
            return answered || !running();
        },
        deadline, kPoll);
    if (!answered) throw failed("pipewire-pulse did not answer pactl info");
    // At the server's own rate and channels, as a sound card's sink runs: a sink at the
    // programs' 22050 Hz made the graph run in 93 ms cycles, one device buffer of the
    // classic library's, which then dropped out.
    if (pactl({"load-module", "module-null-sink", "sink_name=" + options_.sink}).status.code != 0)
        throw failed("pactl could not make the null sink " + options_.sink);
    // Choosing the default sink is the session manager's job: without it there is none.
    if (!session.session_manager) return;
    bool made_default = false;
    wait_until(
        [&] {
            const RunResult r = pactl({"get-default-sink"});
            made_default = r.status.code == 0 && r.out == options_.sink + "\n";
            if (made_default || !running()) return true;
            pactl({"set-default-sink", options_.sink});
            return false;
        },
        deadline, kPoll);
    if (!made_default) throw failed("WirePlumber did not make " + options_.sink + " the default sink");
}

void PipeWireServer::start_servers(std::vector<std::string> daemon, bool session_manager,
                                   std::vector<std::string> pulse, const std::vector<std::string>& unset,
                                   Clock::time_point deadline)
{
    auto start = [&](std::vector<std::string> argv) {
        ChildOptions o;
        o.argv = std::move(argv);
        o.set_env = env_;
        o.unset_env = unset;
        o.hard_timeout = options_.hard_timeout;
        return std::make_unique<Child>(o);
    };
    // WirePlumber and pipewire-pulse connect to the daemon once, at their start: they
    // start once its socket takes connections.
    pipewire_ = start(std::move(daemon));
    bool open = false;
    wait_until(
        [&] {
            open = accepts_connections(runtime_ + "/pipewire-0");
            return open || !pipewire_->running();
        },
        deadline, kPoll);
    if (!open) throw failed("pipewire did not open its socket");
    if (session_manager) wireplumber_ = start({"wireplumber"});
    pulse_ = start(std::move(pulse));
}

bool PipeWireServer::running() const
{
    return pipewire_->running() && pulse_->running() && (!wireplumber_ || wireplumber_->running());
}

RunResult PipeWireServer::pactl(const std::vector<std::string>& args) const
{
    ChildOptions o;
    o.argv = {"pactl"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.set_env = client_env();
    o.c_locale = true;
    o.capture_stdout = true;
    o.hard_timeout = std::chrono::seconds(5);
    return run(o);
}

std::runtime_error PipeWireServer::failed(const std::string& what)
{
    const std::string out = logs();
    pulse_.reset();
    wireplumber_.reset();
    pipewire_.reset();
    return std::runtime_error("PipeWire did not come up: " + what + "; its output:\n" + out);
}

PipeWireServer::~PipeWireServer()
{
    // The clients first, so that the daemon sees them go.
    stop(pulse_);
    stop(wireplumber_);
    stop(pipewire_);
}

std::map<std::string, std::string> PipeWireServer::client_env() const
{
    // As PulseServer's: its socket, a cookie in its folder (pipewire-pulse asks for none),
    // its sink.
    return {{"PULSE_SERVER", "unix:" + socket_}, {"PULSE_RUNTIME_PATH", runtime_ + "/pulse"},
            {"PULSE_COOKIE", folder_ + "/cookie"}, {"PULSE_SINK", options_.sink}};
}

std::string PipeWireServer::logs() const
{
    return log_of("pipewire", pipewire_.get()) + log_of("wireplumber", wireplumber_.get()) +
           log_of("pipewire-pulse", pulse_.get());
}

}  // namespace kit
