#include "kit_program.h"

#include <cstdlib>
#include <filesystem>

namespace kit {

std::string kit_dir()
{
    const char* dir = std::getenv("KIT_DIR");
    if (dir && *dir) return dir;
    if (sdl_implementation() == "system") return KIT_SYSTEM_DIR;
    return on_classic_sdl() ? KIT_CLASSIC_DIR : KIT_COMPAT_DIR;
}

std::string sdl_implementation()
{
    const char* impl = std::getenv("KIT_SDL_IMPL");
    return impl && *impl ? impl : "compat";
}

bool on_classic_sdl()
{
    return sdl_implementation() == "classic";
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
    ChildOptions o;
    const std::string kit = options.kit.empty() ? kit_dir() : options.kit;
    o.argv = options.wrapper;
    o.argv.push_back(kit + "/" + name);
    o.cwd = options.cwd.empty() ? kit : options.cwd;
    o.hard_timeout = options.hard_timeout;
    o.capture_stdout = options.capture_stdout;
    // A clean media environment: only what the test sets reaches the program.
    o.unset_env = {"DISPLAY", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "SDL_AUDIO_DRIVER", "LD_PRELOAD",
                   "SDL_DISKAUDIOFILE", "SDL_DISKAUDIODELAY", "PULSE_SERVER"};
    if (!options.display.empty()) o.set_env["DISPLAY"] = options.display;
    if (options.probe) {
        o.set_env["LD_PRELOAD"] = probe_library();
        o.set_env["KIT_PROBE_LOG"] = probe_.path();
    }
    // For programs built with the sanitizers: a finding ends the program with a status
    // no kit program uses, so no test can mistake it for one of its own; the probe may
    // come before the sanitizer's runtime in the preload list; the media libraries' own
    // leaks are kept apart by the suppression list.
    // ASan's allocator would also fill the first 4 KiB of every allocation with a pattern:
    // sdl12-compat leaves its window buffer as allocated, which the system's allocator
    // hands out zeroed at that size, so the pattern would show as a grey line on screen.
    o.set_env["ASAN_OPTIONS"] = "exitcode=86:verify_asan_link_order=0:detect_leaks=1:max_malloc_fill_size=0";
    o.set_env["UBSAN_OPTIONS"] = "exitcode=87:halt_on_error=1:print_stacktrace=1";
    o.set_env["LSAN_OPTIONS"] = std::string("exitcode=88:print_suppressions=0:suppressions=") + KIT_LSAN_SUPPRESSIONS;
#ifdef KIT_SANITIZED
    o.set_env["KIT_PROBE_KEEP_LIBRARIES"] = "1";
#endif
    // Without a session bus to reach, the sound library would have D-Bus start one on
    // the display (dbus-launch), which forks away from the program and outlives it: a
    // daemon left behind for every run. An address that cannot be used stops that.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) o.set_env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
    for (const auto& name_to_unset : options.unset_env) o.unset_env.push_back(name_to_unset);
    for (const auto& [k, v] : options.set_env) o.set_env[k] = v;
    child_ = std::make_unique<Child>(o);
}

}  // namespace kit
