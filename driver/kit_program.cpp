#include "kit_program.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace kit {

// The loader splits LD_PRELOAD at spaces and colons: a path holding neither is preloaded
// as it stands; otherwise the library is named without its folder and the folder goes
// first on the library path (split at colons alone), or, when the folder holds a colon
// itself, a link to the library in `scratch`.
void preload(ChildOptions& o, const std::string& library_path, const std::string& scratch)
{
    if (library_path.find_first_of(" \t\n:") == std::string::npos) {
        o.set_env["LD_PRELOAD"] = library_path;
        return;
    }
    const std::filesystem::path library(library_path);
    std::string folder = library.parent_path().string();
    if (folder.find_first_of(":;") != std::string::npos) {
        std::filesystem::create_symlink(library, std::filesystem::path(scratch) / library.filename());
        folder = scratch;
    }
    o.set_env["LD_PRELOAD"] = library.filename().string();
    // The library path the child gets: the one set for it, else this process's own
    // unless the child is to have none.
    const auto given = o.set_env.find("LD_LIBRARY_PATH");
    const bool unset = std::find(o.unset_env.begin(), o.unset_env.end(), "LD_LIBRARY_PATH") != o.unset_env.end();
    const char* own = unset ? nullptr : std::getenv("LD_LIBRARY_PATH");
    const std::string path = given != o.set_env.end() ? given->second : own ? own : "";
    o.set_env["LD_LIBRARY_PATH"] = folder + (path.empty() ? "" : ":" + path);
}

std::string probe_library()
{
    // A kit folder that carries its check has the probe in check/ beside kit-check; the
    // build tree's own otherwise.
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto beside = self.parent_path() / "check" / KIT_PROBE_NAME;
        if (std::filesystem::exists(beside, ec)) return beside.string();
    }
    return KIT_PROBE_LIBRARY;
}

KitProgram::KitProgram(const std::string& name, const LaunchOptions& options)
    : name_(name), scratch_(std::make_unique<TempDir>("kit-probe")), probe_(*scratch_ / "probe.log")
{
    if (options.kit.empty()) throw std::invalid_argument("no kit folder given for " + name);
    ChildOptions o;
    const std::string& kit = options.kit;
    o.argv = options.wrapper;
    o.argv.push_back(kit + "/" + name);
    o.cwd = options.cwd.empty() ? kit : options.cwd;
    o.hard_timeout = options.hard_timeout;
    o.capture_stdout = options.capture_stdout;
    // A clean media environment: only what the caller sets reaches the program.
    o.unset_env = {"DISPLAY", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "SDL_AUDIO_DRIVER", "LD_PRELOAD",
                   "SDL_DISKAUDIOFILE", "SDL_DISKAUDIODELAY", "PULSE_SERVER"};
    if (!options.display.empty()) o.set_env["DISPLAY"] = options.display;
    if (options.probe) {
        preload(o, probe_library(), scratch_->path());
        o.set_env["KIT_PROBE_LOG"] = probe_.path();
    }
    // Without a session bus to reach, the sound library would have D-Bus start one on
    // the display (dbus-launch), which forks away from the program and outlives it: a
    // daemon left behind for every run. An address that cannot be used stops that.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) o.set_env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
    for (const auto& name_to_unset : options.unset_env) o.unset_env.push_back(name_to_unset);
    for (const auto& [k, v] : options.set_env) o.set_env[k] = v;
    child_ = std::make_unique<Child>(o);
}

}  // namespace kit
