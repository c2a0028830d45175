// kit-check on a person's own sound server, as a laptop's desktop runs it: on a host of
// its own (mount and PID namespaces, a /proc of their own), a user with /run/user/UID, a
// session D-Bus and their own servers started as the desktop starts them: PipeWire
// (pipewire, wireplumber, pipewire-pulse, the system's configuration) or the user's
// PulseAudio daemon. Two outputs and one input stand in for the cards: null sinks
// "speakers" and "headphones" (their monitors carrying their volume, as on a sink whose
// monitor follows it) and a virtual source "microphone", the default source. Each case of
// the table sets the session up as the person left it (default sink, default source,
// volume, mute), or plants a fault (the monitor silenced), or changes the default sink
// while the tune plays; kit-check then runs as the user, with --pulse-server default and
// with --audible, on a display of the test's. Where the sound works every check passes;
// where it does not, the tune's checks fail with the reason that names the fault. The
// session is compared before and after: pactl's defaults, volumes and mutes, pw-dump's
// devices and nodes, and the user's files, unchanged but for the stream-restore entries
// of the run's own streams that kit-check(1) names.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <set>
#include <sstream>

#include <X11/keysym.h>

#include "browser.h"
#include "dexterity_model.h"
#include "kit_test.h"
#include "targets.h"
#include "test_host.h"
#include "test_launch.h"
#include "wait.h"
#include "xclient.h"
#include "xserver.h"

namespace test_support {
using namespace kit;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStart = 30s;         // a server of the session up and answering
constexpr auto kCheckTimeout = 170s; // one kit-check run

enum class Own { pipewire, pulseaudio };
struct Case;

// The person's session on `host`: the user, their bus and their sound server.
class Session {
public:
    Session(TestHost& host, Own own) : host_(host), own_(own), user_(host.normal_user())
    {
        uid_ = trimmed(must({"id", "-u", user_}));
        gid_ = trimmed(must({"id", "-g", user_}));
        runtime_ = "/run/user/" + uid_;
        home_ = "/home/" + user_;
        // As logind lays it out; WirePlumber's logind monitor needs /run/systemd's folders.
        must({"sh", "-c", "mkdir -p /run/user /run/systemd/seats /run/systemd/sessions /run/systemd/users "
                          "/run/systemd/machines && chmod 755 /run/user && install -d -m 700 -o \"$1\" -g \"$2\" \"$3\"",
              "session", uid_, gid_, runtime_});
        log_in();
    }

    ~Session() { end(); }

    // The desktop's start: the session bus, the sound server, and the outputs and the input
    // as the cards' drivers make them appear.
    void log_in()
    {
        bus_ = start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + runtime_ + "/bus"});
        wait_for_socket(runtime_ + "/bus", *bus_, "dbus-daemon");
        if (own_ == Own::pipewire) {
            servers_.push_back(start({"pipewire"}));
            wait_for_socket(runtime_ + "/pipewire-0", *servers_.back(), "pipewire");
            servers_.push_back(start({"wireplumber"}));
            servers_.push_back(start({"pipewire-pulse"}));
            // No client before its socket: libpulse makes the runtime's pulse/ folder,
            // and pipewire-pulse fails ("File exists") where one does so between its
            // look for the folder and its mkdir.
            wait_for_socket(runtime_ + "/pulse/native", *servers_.back(), "pipewire-pulse");
        } else {
            servers_.push_back(start({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--log-target=stderr"}));
        }
        const bool answered = wait_until(
            [&] {
                const RunResult r = as_user({"pactl", "info"}, 5s);
                return r.status.code == 0 && r.out.find("Default Sink:") != std::string::npos;
            },
            kStart, 50ms);
        if (!answered) throw std::runtime_error("the session's sound server did not answer:\n" + logs());
        // Two outputs and an input, as cards would give them.
        if (own_ == Own::pipewire) {
            for (const char* sink : {"speakers", "headphones"})
                pactl({"load-module", "module-null-sink", std::string("sink_name=") + sink,
                       "sink_properties=monitor.channel-volumes=true"});
            must_as_user({"pw-cli", "create-node", "adapter",
                          "{ factory.name = support.null-audio-sink node.name = microphone media.class = Audio/Source/Virtual "
                          "audio.position = [ MONO ] object.linger = true }"});
        } else {
            for (const char* sink : {"speakers", "headphones"}) pactl({"load-module", "module-null-sink", std::string("sink_name=") + sink});
            pactl({"load-module", "module-null-source", "source_name=microphone"});
        }
        const bool made = wait_until(
            [&] {
                const std::string sources = as_user({"pactl", "list", "short", "sources"}, 5s).out;
                return sources.find("microphone") != std::string::npos && sources.find("headphones.monitor") != std::string::npos;
            },
            kStart, 50ms);
        if (!made) throw std::runtime_error("the session's outputs and input did not appear:\n" + logs());
    }

    // The person's settings: the defaults, the default sink's volume and mute, and a
    // planted fault; each waited for until the server has it.
    void set_up(const Case& c);

    // Until what the servers store of the settings is written: the user's files unchanged
    // over twice WirePlumber's delay before it stores a change (1 s).
    void settle()
    {
        std::string last = files();
        const bool settled = wait_until(
            [&] {
                const std::string now = files();
                const bool same = now == last && !last_change_recent();
                if (now != last) changed_at_ = Clock::now();
                last = now;
                return same;
            },
            kStart, 200ms);
        if (!settled) throw std::runtime_error("the user's files kept changing:\n" + logs());
    }

    // The person's settings, as they left them: each waited for until the server has it.
    void set_default(const char* what, const std::string& name)
    {
        const std::string key = std::string("default_") + what + "_name";
        const bool set = wait_until(
            [&] {
                pactl({std::string("set-default-") + what, name});
                return info().value(key, "") == name;
            },
            kStart, 100ms);
        if (!set) throw std::runtime_error(std::string("the default ") + what + " did not become " + name + ":\n" + logs());
    }

    void pactl(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"pactl"};
        argv.insert(argv.end(), args.begin(), args.end());
        must_as_user(argv);
    }

    nlohmann::json pactl_json(const std::vector<std::string>& what)
    {
        std::vector<std::string> argv = {"pactl", "--format=json"};
        argv.insert(argv.end(), what.begin(), what.end());
        const RunResult r = as_user(argv, 10s);
        const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
        return j.is_discarded() ? nlohmann::json() : j;
    }
    nlohmann::json info() { return pactl_json({"info"}); }

    // What the person would see of their session, as text to compare: the defaults, each
    // sink's and source's volume and mute, and pw-dump's devices, nodes and metadata (their
    // names, classes, volumes and defaults).
    std::string state()
    {
        std::ostringstream out;
        const nlohmann::json i = info();
        out << "default sink " << i.value("default_sink_name", "?") << "\ndefault source " << i.value("default_source_name", "?")
            << "\n";
        for (const char* kind : {"sinks", "sources"}) {
            const nlohmann::json list = pactl_json({"list", kind});
            if (!list.is_array()) continue;
            for (const auto& d : list)
                out << kind << " " << d.value("name", "") << " mute " << d.value("mute", false) << " volume "
                    << d.value("volume", nlohmann::json()).dump() << "\n";
        }
        if (own_ == Own::pipewire) {
            const nlohmann::json dump = nlohmann::json::parse(as_user({"pw-dump", "--no-colors"}, 20s).out, nullptr, false);
            if (dump.is_array())
                for (const auto& o : dump) {
                    const std::string type = o.value("type", "");
                    if (type.find("Device") == std::string::npos && type.find("Node") == std::string::npos &&
                        type.find("Metadata") == std::string::npos)
                        continue;
                    const auto& props = o.value("info", nlohmann::json::object()).value("props", nlohmann::json::object());
                    const std::string media = props.value("media.class", "");
                    if (media.rfind("Stream/", 0) == 0) continue;  // a client's stream, gone with it
                    out << "pw " << type << " " << props.value("node.name", props.value("device.name", props.value("metadata.name", "")))
                        << " " << media;
                    if (o.contains("metadata")) out << " " << o["metadata"].dump();
                    const auto params = o.value("info", nlohmann::json::object()).value("params", nlohmann::json::object());
                    if (params.contains("Props")) out << " " << params["Props"].dump();
                    out << "\n";
                }
        }
        return out.str();
    }

    // Every file under the user's home but the reports, with its contents' digest; a
    // database of PulseAudio's (tdb, whose layout changes as records are rewritten) by its
    // records, one a line, sorted.
    std::string files()
    {
        return must({"sh", "-c",
                     "cd \"$1\" && find . -path ./kit-reports -prune -o -type f -print | sort | while read -r f; do "
                     "case $f in *.tdb) tdbdump \"$f\" | tr '\\n' ' ' | sed 's/} {/}\\n{/g' | sort | sed \"s|^|$f |\" ;; "
                     "*) sha1sum \"$f\" ;; esac; done",
                     "files", home_});
    }
    // The entries of the server's stream-restore record, one "KEY=VALUE" a line, sorted:
    // WirePlumber's restore-stream, or PulseAudio's database as tdbdump prints it.
    std::string restore_entries()
    {
        std::vector<std::string> lines;
        if (own_ == Own::pipewire) {
            std::istringstream in(host_.run({"cat", home_ + "/.local/state/wireplumber/restore-stream"}, 10s).out);
            for (std::string line; std::getline(in, line);)
                if (line.find('=') != std::string::npos) lines.push_back(line);
        } else {
            // key(10) = "kit-check\00"
            // data(60) = "..."
            const RunResult r = host_.run({"sh", "-c", "for f in \"$1\"/.config/pulse/*-stream-volumes.tdb; do [ ! -e \"$f\" ] || tdbdump \"$f\"; done",
                                           "dump", home_},
                                          10s);
            if (r.status.code != 0) throw std::runtime_error("tdbdump failed (scripts/install-deps test installs tdb-tools): " + r.err);
            std::istringstream in(r.out);
            std::string key;
            for (std::string line; std::getline(in, line);) {
                const auto quote = line.find('"');
                if (quote == std::string::npos) continue;
                std::string text = line.substr(quote + 1, line.rfind('"') - quote - 1);
                if (const auto nul = text.find("\\00"); nul != std::string::npos && line.find("key(") != std::string::npos)
                    text.erase(nul);
                if (line.find("key(") != std::string::npos) key = text;
                else if (line.find("data(") != std::string::npos) lines.push_back(key + "=" + text);
            }
        }
        std::sort(lines.begin(), lines.end());
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }

    RunResult as_user(const std::vector<std::string>& argv, std::chrono::milliseconds timeout)
    {
        ChildOptions o = user_options(argv);
        o.hard_timeout = timeout;
        o.capture_stdout = true;
        return host_.run(o);
    }
    void must_as_user(const std::vector<std::string>& argv)
    {
        const RunResult r = as_user(argv, 20s);
        if (r.status.code != 0) throw std::runtime_error(argv[0] + " as the user failed: " + r.err + "\n" + logs());
    }

    // argv (a command of this machine's, such as kit-check) run as the user in their session.
    ChildOptions user_options(const std::vector<std::string>& argv, ChildOptions o = {})
    {
        o.argv.clear();
        for (const std::string& a : {std::string("setpriv"), "--reuid=" + uid_, "--regid=" + gid_, std::string("--init-groups"),
                                     std::string("--")})
            o.argv.push_back(a);
        o.argv.insert(o.argv.end(), argv.begin(), argv.end());
        for (const auto& [k, v] : std::map<std::string, std::string>{{"HOME", home_},
                                                                     {"USER", user_},
                                                                     {"LOGNAME", user_},
                                                                     {"XDG_RUNTIME_DIR", runtime_},
                                                                     {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime_ + "/bus"},
                                                                     {"LANG", "C.UTF-8"}})
            o.set_env[k] = v;
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "PULSE_SERVER",
                                 "PULSE_RUNTIME_PATH", "PULSE_SINK", "PULSE_PROP", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR"})
            o.unset_env.push_back(name);
        return o;
    }

    std::string logs()
    {
        std::string out;
        for (auto& s : servers_) out += s->child().stderr_text();
        return tail_of(out);
    }

    // Ends the servers as a logout does (SIGTERM, the last started first), so that what
    // they keep is written, then the bus; and, as logind does, the runtime folder goes
    // with the session (a socket left there would keep the next login's server from
    // opening its own).
    void log_out()
    {
        for (auto it = servers_.rbegin(); it != servers_.rend(); ++it) {
            const pid_t pid = (*it)->pid();
            if (pid > 0) ::kill(pid, SIGTERM);
            if (!(*it)->child().wait_exit(10s)) ADD_FAILURE() << "a sound server of the session did not end on SIGTERM";
        }
        end();
        must({"sh", "-c", "rm -rf \"$3\" && install -d -m 700 -o \"$1\" -g \"$2\" \"$3\"", "logout", uid_, gid_, runtime_});
    }

    const std::string& home() const { return home_; }

private:
    void end()
    {
        servers_.clear();
        bus_.reset();
    }
    bool last_change_recent() const { return Clock::now() - changed_at_ < 2s; }

    std::unique_ptr<HostProcess> start(const std::vector<std::string>& argv)
    {
        ChildOptions o = user_options(argv);
        o.hard_timeout = 10min;
        return host_.start(o);
    }

    void wait_for_socket(const std::string& path, HostProcess& p, const char* what)
    {
        const bool open = wait_until(
            [&] { return host_.run({"test", "-S", path}, 5s).status.code == 0 || !p.child().running(); }, kStart, 50ms);
        if (!open || !p.child().running())
            throw std::runtime_error(std::string(what) + " did not open " + path + ":\n" + p.child().stderr_text());
    }

    std::string must(const std::vector<std::string>& argv)
    {
        const RunResult r = host_.run(argv, 30s);
        if (r.status.code != 0) throw std::runtime_error(argv[0] + " on the host failed: " + r.err);
        return r.out;
    }
    static std::string trimmed(std::string s)
    {
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
        return s;
    }

    TestHost& host_;
    Own own_;
    std::string user_, uid_, gid_, runtime_, home_;
    std::unique_ptr<HostProcess> bus_;
    std::vector<std::unique_ptr<HostProcess>> servers_;
    Clock::time_point changed_at_ = Clock::now();
};

// The user's files (sha1sum's lines) less the stream-restore records, compared apart.
std::string without_restore_files(const std::string& files)
{
    std::istringstream in(files);
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.find("/.local/state/wireplumber/restore-stream") == std::string::npos &&
            line.find("-stream-volumes.tdb") == std::string::npos)
            out += line + "\n";
    return out;
}

// Whose entries a run added or changed in a stream-restore record: WirePlumber's key
// "Output/Audio:application.name:NAME:volume" gives NAME; PulseAudio's key is the stream
// group itself ("kit-check"). An entry removed counts as "removed KEY".
std::set<std::string> added_or_changed(const std::string& before, const std::string& after)
{
    const auto lines = [](const std::string& text) {
        std::set<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.insert(line);
        return out;
    };
    const std::set<std::string> was = lines(before), is = lines(after);
    const auto key = [](const std::string& line) { return line.substr(0, line.find('=')); };
    std::set<std::string> keys_after;
    for (const auto& l : is) keys_after.insert(key(l));
    std::set<std::string> out;
    for (const auto& l : is) {
        if (was.count(l)) continue;
        const std::string k = key(l);
        // The fallback sink the server makes while no card's sink is there yet, as at login:
        // the server's own, whenever WirePlumber gets to store it.
        if (k.find(":node.name:auto_null:") != std::string::npos) continue;
        const auto name = k.find(":application.name:");
        out.insert(name == std::string::npos ? k : k.substr(name + 18, k.find(':', name + 18) - name - 18));
    }
    for (const auto& l : was)
        if (!keys_after.count(key(l)) && key(l).find(":node.name:auto_null:") == std::string::npos)
            out.insert("removed " + key(l));
    return out;
}

// What the run's streams may leave there (kit-check(1)'s FILES): on WirePlumber 0.4.13,
// which does not read the stream properties that would keep them out, an entry for the
// recorder and one for the program, and on the classic library one for the "Test stream"
// its PulseAudio driver plays to see whether a server is there (the space written with
// WirePlumber's escape); on PulseAudio, the one entry they are grouped under.
std::set<std::string> entries_left(Own own)
{
    if (own == Own::pulseaudio) return {"kit-check"};
    if (on_classic_sdl()) return {"parec", "wav_playback_test", "Test\\sstream"};
    return {"parec", "wav_playback_test"};
}

// How the person left their session, and what kit-check must say.
struct Case {
    const char* name;
    const char* sink;    // the default sink
    const char* source;  // the default source
    const char* volume;  // the default sink's
    bool muted;
    bool monitor_silenced;  // a planted fault: the default sink's monitor carries nothing
    bool switch_mid_run;    // the default sink becomes the other output while the tune plays
    const char* reason;     // in the tune's failed checks; nullptr: every check passes
    const char* note;       // a note of the run's beside the stack's; nullptr: none
};

// name                           default sink  default source        volume  muted  silenced switch  reason / note
const Case kCases[] = {
    {"speakers", "speakers", "microphone", "100%", false, false, false, nullptr, nullptr},
    {"headphones, the speakers' monitor the default source", "headphones", "speakers.monitor", "100%", false, false, false,
     nullptr, nullptr},
    {"speakers at 40 %", "speakers", "microphone", "40%", false, false, false, nullptr, "quiet-sink"},
    {"speakers muted", "speakers", "microphone", "100%", true, false, false, "the default sink is muted (speakers)", nullptr},
    {"the speakers' monitor silenced", "speakers", "microphone", "100%", false, true, false,
     "its monitor speakers.monitor carried none of it", nullptr},
    {"the default sink changed mid-run", "speakers", "microphone", "100%", false, false, true, nullptr, "default-sink-changed"},
};

void Session::set_up(const Case& c)
{
    set_default("sink", c.sink);
    set_default("source", c.source);
    pactl({"set-sink-volume", c.sink, c.volume});
    pactl({"set-sink-mute", c.sink, c.muted ? "1" : "0"});
    pactl({"set-source-mute", std::string(c.sink) + ".monitor", c.monitor_silenced ? "1" : "0"});
}

struct Param {
    Own own;
    Case c;
};

void PrintTo(const Param& p, std::ostream* os) { *os << (p.own == Own::pipewire ? "PipeWire, " : "PulseAudio, ") << p.c.name; }

std::string param_name(const ::testing::TestParamInfo<Param>& info)
{
    std::string n = std::string(info.param.own == Own::pipewire ? "PipeWire_" : "PulseAudio_") + info.param.c.name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

// The process `outer` (this machine's PID view) as the host's PID namespace numbers it,
// as a program there names itself to the X server (_NET_WM_PID): /proc's "NSpid:" line.
pid_t inner_pid(pid_t outer)
{
    std::ifstream in("/proc/" + std::to_string(outer) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("NSpid:", 0) == 0) return static_cast<pid_t>(std::atol(line.substr(line.find_last_of(" \t") + 1).c_str()));
    return 0;
}

const char* const kCubeQuestion = "Is a colour cube turning in a window? [y/n/s] ";
const char* const kTuneQuestion = "Did you hear a short tune from the speakers or headphones? [y/n/s] ";
const char* const kPointerQuestion = "Did the pointer follow your hand, and did the squares you clicked go away? [y/n/s] ";

// The menu's guided check, as the person goes through it at the terminal the launcher
// runs on (package/guided-check, which asks whether the session's server answers): the
// cube seen, the space bar pressed in its window, the tune heard or not, each target
// clicked in its middle, the pointer said to follow, Enter to close. Returns what the
// terminal showed.
struct Guided {
    std::optional<ExitStatus> status;
    std::string out;
};
Guided guided_by_person(Session& session, TestHost& host, const std::string& kit, const std::string& display, bool heard,
                        const std::function<void(const std::function<bool()>& running)>& while_tune_plays)
{
    ChildOptions o;
    o.set_env = test_environment();
    o.set_env["DISPLAY"] = display;
    o = session.user_options({kit + "/check/guided-check"}, o);
    o.unset_env.insert(o.unset_env.end(), {"WINDOWID", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "SDL_AUDIO_DRIVER"});
    o.terminal = true;
    o.capture_stdout = true;
    o.hard_timeout = kCheckTimeout;
    std::unique_ptr<HostProcess> launcher = host.start(o);
    Child& terminal = launcher->child();
    size_t read = 0;
    const auto shown = [&](const std::string& text) {
        const auto at = terminal.wait_for_stdout(text, 90s, read);
        if (at) read = *at;
        else ADD_FAILURE() << "no \"" << text << "\" on the terminal; it shows:\n" << terminal.stdout_text().substr(read);
        return at.has_value();
    };
    XClient x(display);
    if (shown(kCubeQuestion)) terminal.type("y\n");
    if (shown("press the space bar")) x.input.key_tap(XK_space);
    if (while_tune_plays && shown("Next, wav_playback_test plays")) while_tune_plays([&] { return terminal.running(); });
    if (shown(kTuneQuestion)) terminal.type(heard ? "y\n" : "n\n");
    if (shown("Click each one")) {
        const pid_t check = started_by(launcher->pid(), "kit-check", 10s);
        const pid_t program = started_by(check, "dexterity_test", 20s);
        const auto w = x.windows.wait_for_window(inner_pid(program), dexterity::kWidth, dexterity::kHeight, 20s);
        EXPECT_TRUE(w) << "no dexterity_test window";
        std::optional<Box> previous;
        for (int i = 0; w && i < 10; ++i) {
            const auto seen = wait_for_target(x, *w, previous, 5s);
            if (!seen) {
                ADD_FAILURE() << "target " << i + 1 << " did not appear";
                break;
            }
            previous = seen->box;
            std::this_thread::sleep_until(seen->seen_at + 300ms);  // a person's reaction
            x.input.click(*w, seen->box.x + seen->box.w / 2, seen->box.y + seen->box.h / 2);
        }
    }
    if (shown(kPointerQuestion)) terminal.type("y\n");
    if (shown("Press Enter to close this window.")) terminal.type("\n");
    Guided g;
    g.status = terminal.wait_exit(30s);
    g.out = terminal.stdout_text();
    return g;
}

class OwnSound : public ::testing::TestWithParam<Param> {
protected:
    // A kit folder installed from this build, with the menu's launcher in it, where the
    // host sees it (the host's /tmp is its own).
    void SetUp() override
    {
        kit_ = std::string(KIT_BUILD_DIR) + "/own-sound-kits/" + sdl_implementation() + "-" + std::to_string(getpid());
        fs::remove_all(kit_);
        const RunResult installed = install_kit(kit_, KitSdl::under_test);
        ASSERT_EQ(installed.status.code, 0) << installed.out << installed.err;
        fs::copy_file(std::string(KIT_SOURCE_DIR) + "/package/guided-check", kit_ + "/check/guided-check");
    }
    void TearDown() override { fs::remove_all(kit_); }

    std::string kit_;
};

TEST_P(OwnSound, EachRouteSaysWhatTheSoundDidAndLeavesTheSessionAsItWas)
{
    if (geteuid() != 0) GTEST_SKIP() << "hosts of their own need root (mount and PID namespaces)";
    const Case& c = GetParam().c;
    const Own own = GetParam().own;
    TestHost::Options options;
    options.hard_timeout = 9min;
    TestHost host(options);
    // The person set their session up and logged out; now they log in again, and the
    // cards' outputs and input come back with their settings.
    Session session(host, own);
    session.set_up(c);
    // A sound of the person's own, and a recording of what it played (PulseAudio stores a
    // sink's or a source's settings when it next changes state, as a stream starts).
    session.must_as_user({"paplay", "-d", c.sink, kit_dir() + "/music_game.wav"});
    session.must_as_user({"sh", "-c", "parec --raw -d \"$1\" | head -c 8192 >/dev/null", "record", std::string(c.sink) + ".monitor"});
    session.settle();
    session.log_out();
    session.log_in();
    session.set_up(c);
    session.settle();
    const std::string files_before = session.files();
    const std::string restore_before = session.restore_entries();
    XServer display;
    const std::string before = session.state();

    for (const std::string route : {"--pulse-server default", "--audible", "the menu's guided check"}) {
        SCOPED_TRACE(route);
        const bool guided = route == "the menu's guided check";
        std::vector<std::string> args = {"--display", display.display(), "--reports-in", session.home() + "/kit-reports"};
        if (route == "--audible") args.push_back("--audible");
        else args.insert(args.end(), {"--pulse-server", "default"});
        ChildOptions o = kit_check_options(args);
        o = session.user_options(o.argv, o);
        o.capture_stdout = true;
        o.hard_timeout = kCheckTimeout;
        // Once the tune plays (its stream is on the server), the person switches to the headphones.
        const auto switch_sink = [&](const std::function<bool()>& running) {
            const bool playing = wait_until(
                [&] {
                    const nlohmann::json inputs = session.pactl_json({"list", "sink-inputs"});
                    if (inputs.is_array())
                        for (const auto& i : inputs)
                            if (i.value("properties", nlohmann::json::object()).value("application.process.binary", "") ==
                                "wav_playback_test")
                                return true;
                    return !running();
                },
                kCheckTimeout, 50ms);
            EXPECT_TRUE(playing && running()) << "the tune's stream never appeared";
            session.set_default("sink", "headphones");
        };
        std::optional<ExitStatus> status;
        std::string out;
        if (guided) {
            // A person hears nothing from a muted sink; past a silenced monitor they do.
            Guided g = guided_by_person(session, host, kit_, display.display(), !c.muted,
                                        c.switch_mid_run ? std::function<void(const std::function<bool()>&)>(switch_sink) : nullptr);
            status = g.status;
            out = g.out;
        } else {
            std::unique_ptr<HostProcess> check = host.start(o);
            if (c.switch_mid_run) switch_sink([&] { return check->child().running(); });
            status = check->child().wait_exit(kCheckTimeout);
            out = check->child().stdout_text();
        }
        ASSERT_TRUE(status) << "kit-check did not end:\n" << out;
        KitCheckOutput s = kit_check_output(out);
        // Every route played into the person's own server (the launcher found it answering),
        // into the default sink as the run began. (The report is the host's: a dropout of the
        // tune on a busy machine is read from it here.)
        const RunResult report = host.run({"cat", fs::path(s.report).parent_path() / "report.json"}, 10s);
        const nlohmann::json json = nlohmann::json::parse(report.out, nullptr, false);
        const nlohmann::json sound = json.is_object() ? json.value("sound", nlohmann::json()) : nlohmann::json();
        if (json.is_object() && json.contains("programs"))
            for (const auto& p : json["programs"])
                if (p.value("name", "") == "wav_playback_test" && p.contains("dropout") && p["dropout"].is_object()) s.dropout = true;
        EXPECT_EQ(sound.value("kind", ""), "given") << sound.dump() << "\n" << out;
        EXPECT_EQ(sound.value("sink", ""), c.sink) << sound.dump();
        EXPECT_EQ(s.passed.size() + s.failed.size(), 17u) << out;
        // The person's answer beside the recording: "no" where the sink is muted.
        const std::set<std::string> answered_no = guided && c.muted ? std::set<std::string>{"wav.heard-by-person"}
                                                                    : std::set<std::string>{};
        if (c.switch_mid_run)
            std::cout << route << ": the switch " << (failed_but_for_load(s).empty() ? "came before the tune: it passed" : "came during the tune")
                      << "\n";
        if (c.switch_mid_run && !failed_but_for_load(s).empty()) {
            // The server moved the stream once the tune had begun (PulseAudio and PipeWire
            // both move a stream to the new default): the tune's checks say so first.
            for (const auto& id : s.failed) {
                EXPECT_TRUE(id == "wav.whole-tune" || id == "wav.matches-file") << id << " failed: " << out;
                EXPECT_EQ(s.why.at(id).rfind("the default sink changed during the run, from speakers to headphones", 0), 0u)
                    << out;
            }
        } else if (!c.reason) {
            EXPECT_TRUE(failed_but_for_load(s).empty()) << out;
            EXPECT_EQ(status->code, s.failed.empty() ? 0 : 1) << status->describe() << "\n" << out;
        } else {
            EXPECT_EQ(status->code, 1) << status->describe() << "\n" << out;
            EXPECT_EQ(s.failed.count("wav.whole-tune"), 1u) << out;
            EXPECT_NE(s.why.count("wav.whole-tune") ? s.why.at("wav.whole-tune").find(c.reason) : std::string::npos,
                      std::string::npos)
                << out;
            for (const auto& id : s.failed)
                EXPECT_TRUE(id == "wav.whole-tune" || id == "wav.matches-file" || answered_no.count(id))
                    << id << " failed: " << out;
        }
        // The notes of the stack (software OpenGL on the test's Xvfb, a null sink) and the case's.
        std::set<std::string> notes = notes_but_for_load(s);
        notes.erase("software-opengl");
        notes.erase("null-sink");
        EXPECT_EQ(notes, c.note ? std::set<std::string>{c.note} : std::set<std::string>{}) << out;
        if (c.switch_mid_run) session.set_default("sink", c.sink);  // as the person had it, for the next route
    }
    const std::string after = session.state();
    EXPECT_EQ(before, after) << "the session changed";
    // What the servers keep, written as they end: unchanged but for the stream-restore
    // entries of the run's own streams, which kit-check(1) names.
    session.log_out();
    const std::string restore_after = session.restore_entries();
    // The person's own switch of the default sink, back and forth, is WirePlumber's to keep.
    const auto kept = [&](const std::string& files) {
        std::string out;
        std::istringstream in(without_restore_files(files));
        for (std::string line; std::getline(in, line);)
            if (!c.switch_mid_run || line.find("/wireplumber/default-nodes") == std::string::npos) out += line + "\n";
        return out;
    };
    EXPECT_EQ(kept(files_before), kept(session.files()));
    EXPECT_EQ(added_or_changed(restore_before, restore_after), entries_left(own))
        << "before:\n" << restore_before << "after:\n" << restore_after;
}

// The menu's launcher on a PulseAudio machine that lets a client start the user's daemon
// (autospawn, Debian's default), in a session whose server is not running: asking whether
// a server answers starts none, and kit-check is then not told to use one. (A stand-in
// kit-check in the kit folder says what it was given.)
TEST(OwnSoundLauncher, AskingWhetherTheSessionsServerAnswersStartsNone)
{
    if (geteuid() != 0) GTEST_SKIP() << "hosts of their own need root (mount and PID namespaces)";
    TestHost::Options options;
    options.hard_timeout = 3min;
    TestHost host(options);
    const std::string user = host.normal_user();
    // Debian's switch for it: /etc/pulse/client.conf.d/01-enable-autospawn.conf leads to this file.
    const RunResult id = host.run({"sh", "-c", "uid=$(id -u \"$1\") && install -d -m 755 /run/user && install -d -m 700 -o \"$1\" "
                                               "/run/user/$uid && install -d -m 755 /opt/kit/check && "
                                               "echo 'autospawn = yes' >/run/pulseaudio-enable-autospawn && echo $uid",
                                   "setup", user});
    ASSERT_EQ(id.status.code, 0) << id.err;
    const std::string uid = id.out.substr(0, id.out.find('\n'));
    const std::string launcher = host.put(std::string(KIT_SOURCE_DIR) + "/package/guided-check");
    const RunResult laid = host.run(
        {"sh", "-c", "install -m 755 \"$1\" /opt/kit/check/guided-check && printf '#!/bin/sh\\necho \"$@\" >\"$HOME/args\"\\n' "
                     ">/opt/kit/kit-check && chmod 755 /opt/kit/kit-check",
         "lay", launcher});
    ASSERT_EQ(laid.status.code, 0) << laid.err;
    ChildOptions o;
    o.argv = {"setpriv", "--reuid=" + uid, "--regid=" + uid, "--init-groups", "--", "sh", "-c", "/opt/kit/check/guided-check </dev/null"};
    o.set_env = {{"HOME", "/home/" + user}, {"USER", user}, {"XDG_RUNTIME_DIR", "/run/user/" + uid}};
    o.unset_env = {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_CLIENTCONFIG", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
    o.hard_timeout = 60s;
    o.capture_stdout = true;
    const RunResult r = host.run(o);
    EXPECT_EQ(r.status.code, 0) << r.out << r.err;
    // No daemon of the user's is running in the host now (the host's /proc is its own).
    const RunResult running = host.run({"sh", "-c", "cat /proc/[0-9]*/comm 2>/dev/null"}, 10s);
    EXPECT_EQ(running.out.find("pulseaudio"), std::string::npos) << "pulseaudio was started:\n" << running.out;
    const RunResult args = host.run({"cat", "/home/" + user + "/args"}, 10s);
    EXPECT_EQ(args.out, "--guided --reports-in /home/" + user + "/kit-reports\n") << r.out << r.err;
}

std::vector<Param> all_params()
{
    std::vector<Param> out;
    for (const Own own : {Own::pipewire, Own::pulseaudio})
        for (const Case& c : kCases) out.push_back({own, c});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Laptops, OwnSound, ::testing::ValuesIn(all_params()), param_name);

}  // namespace
}  // namespace test_support
