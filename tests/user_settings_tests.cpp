// kit-check on a machine whose user has settings of their own for the programs kit-check
// runs: each must leave a working kit at 17 of 17 checks on kit-check's own display and
// sound server.
#include <gtest/gtest.h>

#include <sstream>

#include "child.h"
#include "test_launch.h"

namespace kit {
namespace {

using namespace std::chrono_literals;

struct Setting {
    const char* name;
    std::map<std::string, std::string> env;
};

// what                      the user's environment
const Setting kSettings[] = {
    // The desktop's own sink, which kit-check's private server does not have.
    {"PulseSinkOfTheDesktop", {{"PULSE_SINK", "alsa_output.pci-0000_00_1f.3.analog-stereo"}}},
};

class UserSetting : public ::testing::TestWithParam<Setting> {};

TEST_P(UserSetting, AWorkingKitStillPassesEveryCheck)
{
    TempDir dir("kit-user-setting");
    ChildOptions o;
    o.set_env = GetParam().env;
    o.hard_timeout = 150s;
    const RunResult r = run_kit_check({"--report", dir / "report"}, o);
    EXPECT_EQ(r.status.code, 0) << r.status.describe() << "\n" << r.out << r.err;
    size_t passed = 0;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) passed += line.rfind("PASS ", 0) == 0;
    EXPECT_EQ(passed, 17u) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Settings, UserSetting, ::testing::ValuesIn(kSettings),
                         [](const ::testing::TestParamInfo<Setting>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kit
