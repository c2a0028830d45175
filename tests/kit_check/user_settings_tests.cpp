// kit-check on a machine whose user has settings of their own for the sound server and
// the programs kit-check runs: each must leave a working kit at 17 of 17 checks, on
// kit-check's own display and sound server, and on the session's own server (a server
// of the test's with two sinks, given as --pulse-server default) where the setting
// would send the tune to a sink other than the one recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

#include "browser.h"
#include "child.h"
#include "pulse.h"
#include "test_launch.h"

namespace test_support {
using namespace kit;
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The second sink of the session's server: the user's headset, say.
constexpr const char* kOtherSink = "headset";

struct Setting {
    const char* name;
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> home;  // files in the user's home folder, by path
    bool session_server = false;  // kit-check --pulse-server default, on the test's server
    // The tune's end is what the setting put at risk: a dropout is not left to this
    // machine's load (failed_but_for_load) but counts.
    bool dropouts_count = false;
};

// A user's own PulseAudio client settings, sending streams elsewhere; and PipeWire's,
// which a PulseAudio client never reads.
const std::map<std::string, std::string> kUsersSoundSettings = {
    {".config/pulse/client.conf", "default-server = unix:/nonexistent/pulse/native\nautospawn = yes\n"
                                  "default-sink = alsa_output.pci-0000_00_1f.3.analog-stereo\n"
                                  "default-source = alsa_input.pci-0000_00_1f.3.analog-stereo\n"},
    {".config/pipewire/pipewire-pulse.conf.d/server.conf",
     "pulse.properties = { server.address = [ \"unix:/nonexistent/pulse/native\" ] }\n"},
    {".config/pipewire/client.conf.d/rate.conf", "context.properties = { default.clock.rate = 96000 }\n"},
};

// what                            the user's environment                                  home                 on the session's server, dropouts count
const Setting kSettings[] = {
    // The desktop's own sink, which kit-check's private server does not have.
    {"PulseSinkOfTheDesktop",      {{"PULSE_SINK", "alsa_output.pci-0000_00_1f.3.analog-stereo"}}, {},              false},
    {"PulseServerElsewhere",       {{"PULSE_SERVER", "unix:/nonexistent/pulse/native"}},           {},              false},
    {"OwnClientAndPipeWireConfig", {},                                                               kUsersSoundSettings, false},
    // A latency for every stream, as set for games: at 1000 ms the recording lost the
    // tune's end, and the classic library stopped its device before the end.
    {"StreamLatencyOfTheUser",     {{"PULSE_LATENCY_MSEC", "1000"}},                               {},              false, true},
    // On the session's server, another sink than its default: the classic library's
    // stream went there, and the recording of the default sink held nothing.
    {"PulseSinkOnTheSessionServer", {{"PULSE_SINK", kOtherSink}},                                  {},              true},
    {"DefaultSinkInClientConf",    {},  {{".config/pulse/client.conf", std::string("default-sink = ") + kOtherSink + "\n"}}, true},
};

class UserSetting : public ::testing::TestWithParam<Setting> {};

TEST_P(UserSetting, AWorkingKitStillPassesEveryCheck)
{
    const Setting& setting = GetParam();
    TempDir dir("kit-user-setting");
    ChildOptions o;
    std::vector<std::string> args = {"--report", dir / "report"};
    o.set_env = setting.env;
    if (!setting.home.empty()) {
        for (const auto& [path, text] : setting.home) {
            fs::create_directories((fs::path(dir / "home") / path).parent_path());
            write_file(dir / ("home/" + path), text);
        }
        o.set_env["HOME"] = dir / "home";
        o.unset_env.push_back("XDG_CONFIG_HOME");
    }
    std::unique_ptr<PulseServer> session;
    if (setting.session_server) {
        PulseServer::Options p;
        p.sink = "speakers";
        session = std::make_unique<PulseServer>(p);
        ChildOptions load;
        load.argv = {"pactl", "load-module", "module-null-sink", std::string("sink_name=") + kOtherSink};
        load.set_env = session->client_env();
        ASSERT_EQ(run(load).status.code, 0) << "the session's server made no second sink";
        o.set_env["PULSE_SERVER"] = session->client_env().at("PULSE_SERVER");
        args.insert(args.end(), {"--pulse-server", "default"});
    }
    o.hard_timeout = 150s;
    const RunResult r = run_kit_check(args, o);
    const KitCheckOutput s = kit_check_output(r.out);
    EXPECT_EQ(setting.dropouts_count ? s.failed : failed_but_for_load(s), std::set<std::string>())
        << r.status.describe() << "\n" << r.out << r.err;
    EXPECT_TRUE(r.status.code == 0 || (r.status.code == 1 && !s.failed.empty())) << r.status.describe() << "\n" << r.err;
    EXPECT_EQ(s.passed.size() + s.failed.size(), 17u) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Settings, UserSetting, ::testing::ValuesIn(kSettings),
                         [](const ::testing::TestParamInfo<Setting>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace test_support
