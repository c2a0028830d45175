// kit-check's own sound server, PulseAudio or PipeWire, as the machine has one, and what a
// run leaves behind. Each run has a /tmp of its own (a mount namespace binding a folder of
// the test's there) and a home of its own there, empty but for a user's PipeWire and
// WirePlumber configuration that no server of kit-check's may read (any server reading it
// fails to start), and no XDG_* variables. "A machine with PipeWire and no pulseaudio" is
// this machine's programs on a PATH without pulseaudio: a folder of links to every other
// program on PATH. Every check passes; report.json and the machine table name the server
// that served; every process kit-check started has ended when it has; and the run's /tmp
// and home hold nothing new but the report folder (no scratch folder, no runtime folder,
// no cookie, no cache). With --audible and a free sound card (a fake tree, KIT_SYS_ROOT),
// the private server tries the card, which this machine does not have, and the tune goes
// to the null sink with the server's reason. With neither server, kit-check says so.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "browser.h"
#include "child.h"
#include "processes.h"
#include "sys_tree.h"
#include "test_launch.h"
#include "wait.h"

namespace test_support {
using namespace kit;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder of links to every program on PATH but those `left_out`, the first of each name.
void link_programs(const std::string& dir, const std::set<std::string>& left_out)
{
    fs::create_directories(dir);
    const char* searched = std::getenv("PATH");
    std::istringstream path(searched ? searched : "");
    for (std::string folder; std::getline(path, folder, ':');) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            const std::string name = e.path().filename().string();
            const fs::path link = fs::path(dir) / name;
            std::error_code ec2;
            if (left_out.count(name) || fs::is_symlink(link, ec2) || access(e.path().c_str(), X_OK) != 0) continue;
            fs::create_symlink(e.path(), link, ec2);
        }
    }
}

// A user's PipeWire and WirePlumber configuration under `home`: every file name the
// servers look for in a user's folder (theirs, and kit-check's own names), each loading a
// module that does not exist, which ends a PipeWire server at its start, or raising an
// error in WirePlumber's scripts.
void write_user_config(const std::string& home)
{
    const std::string broken = "context.modules = [ { name = libpipewire-module-read-from-the-users-home } ]\n";
    const std::string pw = home + "/.config/pipewire";
    for (const char* conf : {"pipewire", "pipewire-pulse", "client", "kit-pipewire", "kit-pipewire-pulse"}) {
        fs::create_directories(pw + "/" + conf + ".conf.d");
        write_file(pw + "/" + conf + ".conf", broken);
        write_file(pw + "/" + conf + ".conf.d/99-user.conf", broken);
    }
    const std::string wp = home + "/.config/wireplumber";
    fs::create_directories(wp + "/main.lua.d");
    fs::create_directories(wp + "/scripts");
    write_file(wp + "/wireplumber.conf", broken);
    const std::string lua = "error(\"the user's WirePlumber configuration was read\")\n";
    for (const char* script : {"/kit-policy.lua", "/main.lua.d/99-user.lua", "/scripts/policy-node.lua", "/scripts/create-item.lua"})
        write_file(wp + script, lua);
}

// Every path under `dir`, relative to it.
std::set<std::string> tree_of(const std::string& dir)
{
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(fs::relative(e.path(), dir).string());
    return out;
}

// The source and build folders, relative to /tmp, where they lie under it (a fresh clone
// in mktemp's folder): a run with a /tmp of its own must still see them (kit-check, its
// kit, the sanitizers' suppression files).
std::vector<fs::path> kept_in_sight()
{
    std::vector<fs::path> kept;
    for (const char* dir : {KIT_SOURCE_DIR, KIT_BUILD_DIR}) {
        const fs::path rel = fs::weakly_canonical(dir).lexically_relative("/tmp");
        if (!rel.empty() && *rel.begin() != "..") kept.push_back(rel);
    }
    return kept;
}

struct Machine {
    const char* name;
    bool pulseaudio;            // on PATH, or left out of it
    bool audible_on_free_card;  // --audible, with a fake tree holding one free card
    const char* software;       // report.json's sound.software
    std::vector<std::string> servers;  // kit-check's children that make up its server
    const char* row;            // in the machine table's sound server row
};
// name                         pulseaudio  --audible  software      its processes                                  its row
const Machine kMachines[] = {
    {"PipeWire, no pulseaudio",  false, false, "PipeWire",   {"pipewire", "wireplumber", "pipewire-pulse"},
     "a private PipeWire server started by kit-check (pipewire, WirePlumber and pipewire-pulse, since this machine has no "
     "pulseaudio), null sink \"kit22\" at 22050 Hz mono; Server Name: PulseAudio (on PipeWire "},
    {"PipeWire, --audible",      false, true,  "PipeWire",   {"pipewire", "wireplumber", "pipewire-pulse"},
     "--audible could not play the tune aloud: the private PipeWire server could not open card 0, HDA Intel PCH "
     "(snd_hda_intel) ('hw:0': playback open failed: "},
    {"PulseAudio",               true,  false, "PulseAudio", {"pulseaudio"},
     "a private PulseAudio server started by kit-check, null sink \"kit22\" at 22050 Hz mono; Server Name: pulseaudio"},
    {"PulseAudio, --audible",    true,  true,  "PulseAudio", {"pulseaudio"},
     "--audible could not play the tune aloud: the private PulseAudio server could not open card 0, HDA Intel PCH "
     "(snd_hda_intel) ("},
};

TEST(PrivateSound, EachServerPassesReadsNothingOfTheUsersAndLeavesNothingBehind)
{
    if (geteuid() != 0) GTEST_SKIP() << "a /tmp of the run's own needs a mount namespace, which needs root";
    for (const Machine& m : kMachines) {
        SCOPED_TRACE(m.name);
        if (m.audible_on_free_card && has_sound_card()) {
            std::cout << "not on this machine, which has a sound card: " << m.name << "\n";
            continue;
        }
        // The run's /tmp: bin (the PATH without pulseaudio), home, the fake tree, and
        // the X socket folder every machine has.
        TempDir tmp("kit-left");
        if (!m.pulseaudio) link_programs(tmp / "bin", {"pulseaudio"});
        write_user_config(tmp / "home");
        fs::create_directories(tmp / ".X11-unix");
        fs::permissions(tmp / ".X11-unix", fs::perms::all | fs::perms::sticky_bit);
        std::vector<std::string> args = {"--report", "/tmp/report"};
        ChildOptions o;
        o.set_env["HOME"] = "/tmp/home";
        if (!m.pulseaudio) o.set_env["PATH"] = "/tmp/bin";
        if (m.audible_on_free_card) {
            SysTree tree(tmp / "sys");
            tree.sound(tree.pci("0000:00:1f.3", "0x8086", "0xa348", "0x040300", "snd_hda_intel"), 0, "PCH", "HDA-Intel",
                       "HDA Intel PCH", "HDA Intel PCH at 0xb1610000 irq 146");
            o.set_env["KIT_SYS_ROOT"] = "/tmp/sys";
            args.push_back("--audible");
        }
        o.unset_env = {"TMPDIR", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                       "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "PULSE_RUNTIME_PATH", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE"};
        o.capture_stdout = true;
        o.hard_timeout = 150s;
        const std::vector<fs::path> kept = kept_in_sight();
        for (const auto& dir : kept) fs::create_directories(tmp / dir);
        const std::set<std::string> before = tree_of(tmp.path());
        ChildOptions c = kit_check_options(args, o);
        // Each kept folder is bound at its own path inside the run's /tmp; "--" ends them.
        std::vector<std::string> sh = {"unshare", "--mount", "/bin/sh", "-c",
                                       "while [ \"$1\" != -- ]; do /bin/mount --bind \"/tmp/$1\" \"$0/$1\" || exit 1; shift; done"
                                       " && shift && /bin/mount --rbind \"$0\" /tmp && exec \"$@\"",
                                       tmp.path()};
        for (const auto& dir : kept) sh.push_back(dir.string());
        sh.push_back("--");
        c.argv.insert(c.argv.begin(), sh.begin(), sh.end());
        Child check(c);

        // Every process it starts, seen while it runs.
        std::map<pid_t, SeenProcess> started;
        wait_until(
            [&] {
                note_descendants(check.pid(), started);
                return !check.running();
            },
            140s, 10ms);
        const auto status = check.wait_exit(10s);
        ASSERT_TRUE(status) << "kit-check did not end";
        const std::string out = check.stdout_text();
        const KitCheckOutput s = kit_check_output(out);
        // Every check passes, but for a dropout of the tune on a busy machine, which the
        // sound's own tests judge.
        EXPECT_EQ(status->code, s.failed.empty() ? 0 : 1) << status->describe() << "\n" << out << check.stderr_text();
        EXPECT_TRUE(failed_but_for_load(s).empty()) << out;
        EXPECT_EQ(s.passed.size() + s.failed.size(), 17u) << out;

        std::set<std::string> names;
        std::string left;
        for (const auto& [pid, seen] : started) {
            names.insert(seen.name);
            if (alive(pid, seen)) left += " " + seen.name + " (" + std::to_string(pid) + ")";
        }
        for (const auto& server : m.servers) EXPECT_EQ(names.count(server), 1u) << server << " never ran";
        for (const char* other : {"pulseaudio", "pipewire", "wireplumber"}) {
            const bool expected = std::find(m.servers.begin(), m.servers.end(), other) != m.servers.end();
            EXPECT_TRUE(expected || names.count(other) == 0) << other << " ran";
        }
        EXPECT_EQ(left, "") << "still running after kit-check ended";

        const auto report = nlohmann::json::parse(read_file(tmp / "report/report.json"));
        const auto& sound = report.at("sound");
        EXPECT_EQ(sound.at("kind"), "private-null-sink") << sound.dump();
        EXPECT_EQ(sound.at("software"), m.software) << sound.dump();
        EXPECT_FALSE(sound.at("software_version").get<std::string>().empty()) << sound.dump();
        std::string row;
        for (const auto& r : report.at("machine"))
            if (r.at("key") == "sound_server") row = r.at("value");
        EXPECT_NE(row.find(m.row), std::string::npos) << row;
        expect_machine_readable(tmp / "report", s);

        // Nothing new in the run's /tmp or its home but the report: the server's runtime
        // folder (its socket's, "unix:/tmp/kit-pipewire.XXXXXX/runtime/pulse/native") is gone
        // with the rest.
        const std::string server = sound.at("server");
        EXPECT_EQ(server.rfind("unix:/tmp/", 0), 0u) << server;
        const std::string folder = server.substr(10, server.find('/', 10) - 10);
        EXPECT_FALSE(fs::exists(tmp / folder)) << folder << " is left";
        std::string added;
        for (const auto& p : tree_of(tmp.path()))
            if (!before.count(p) && p != "report" && p.rfind("report/", 0) != 0) added += " " + p;
        EXPECT_EQ(added, "") << "left behind in /tmp";
    }
}

// A machine with neither server (PipeWire without WirePlumber counts as none: its streams
// would never be linked): kit-check says so, names the way out, and ends with status 2.
TEST(PrivateSound, WithNeitherServerItSaysSoAndEndsWithStatus2)
{
    TempDir dir("kit-nosound");
    link_programs(dir / "bin", {"pulseaudio", "wireplumber"});
    ChildOptions o;
    o.set_env["PATH"] = dir / "bin";
    o.hard_timeout = 60s;
    const RunResult r = run_kit_check({"--report", dir / "report"}, o);
    EXPECT_EQ(r.status.code, 2) << r.status.describe() << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, "kit-check: no sound server of kit-check's own can start: this machine has neither PulseAudio "
                     "(pulseaudio) nor PipeWire (pipewire, wireplumber and pipewire-pulse); give one with --pulse-server\n");
}

}  // namespace
}  // namespace test_support
