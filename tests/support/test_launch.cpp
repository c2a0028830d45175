#include "test_launch.h"

#include <algorithm>
#include <cstdlib>

namespace test_support {
using namespace kit;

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

std::map<std::string, std::string> test_environment()
{
    // For programs built with the sanitizers: a finding ends the program with a status
    // no kit program uses, so no test can mistake it for one of its own; the probe may
    // come before the sanitizer's runtime in the preload list; the media libraries' own
    // leaks are kept apart by the suppression list.
    // ASan's allocator would also fill the first 4 KiB of every allocation with a pattern:
    // sdl12-compat leaves its window buffer as allocated, which the system's allocator
    // hands out zeroed at that size, so the pattern would show as a grey line on screen.
    std::map<std::string, std::string> env = {
        {"ASAN_OPTIONS", "exitcode=86:verify_asan_link_order=0:detect_leaks=1:max_malloc_fill_size=0"},
        {"UBSAN_OPTIONS", "exitcode=87:halt_on_error=1:print_stacktrace=1"},
        {"LSAN_OPTIONS", std::string("exitcode=88:print_suppressions=0:suppressions=") + KIT_LSAN_SUPPRESSIONS},
    };
#ifdef KIT_SANITIZED
    // The probe keeps the libraries a program unloads mapped, so the leak checker reports
    // the leaks they leave with their own names.
    env["KIT_PROBE_KEEP_LIBRARIES"] = "1";
#endif
    return env;
}

std::optional<std::map<std::string, std::string>> language_env(const std::string& language, const TempDir& dir)
{
    if (language.empty()) return std::map<std::string, std::string>{};
    const std::string locale = language + ".UTF-8";
    const RunResult r = run({"localedef", "-i", language, "-f", "UTF-8", dir / locale}, std::chrono::seconds(60));
    if (r.status.code != 0) return std::nullopt;
    return std::map<std::string, std::string>{
        {"LANG", locale}, {"LANGUAGE", language.substr(0, 2)}, {"LOCPATH", dir.path()}};
}

LaunchOptions test_launch_options(LaunchOptions options)
{
    if (options.kit.empty()) options.kit = kit_dir();
    for (const auto& [name, value] : test_environment()) options.set_env.emplace(name, value);
    return options;
}

ChildOptions kit_check_options(const std::vector<std::string>& args, ChildOptions options)
{
    const bool names_kit = std::find(args.begin(), args.end(), "--kit") != args.end();
    if (options.argv.empty()) {
        options.argv = {KIT_CHECK_PROGRAM};
        if (!names_kit) options.argv.insert(options.argv.end(), {"--kit", kit_dir()});
    }
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.set_env.merge(test_environment());  // the caller's own values stay
    // Removed before set_env is applied: a test that sets one of them keeps its value.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER",
                             "SDL_AUDIO_DRIVER"})
        options.unset_env.push_back(name);
    return options;
}

RunResult run_kit_check(const std::vector<std::string>& args, ChildOptions options)
{
    return run(kit_check_options(args, std::move(options)));
}

std::unique_ptr<Child> start_kit_check(const std::vector<std::string>& args, ChildOptions options)
{
    return std::make_unique<Child>(kit_check_options(args, std::move(options)));
}

RunResult install_kit(const std::string& prefix, KitSdl sdl, bool stripped)
{
    ChildOptions o;
    o.argv = {"cmake", "--install", KIT_BUILD_DIR, "--prefix", prefix};
    if (stripped) o.argv.push_back("--strip");
    // The kit's install step bundles this implementation of SDL 1.2, or none.
    const std::string impl = sdl_implementation();
    o.set_env["KIT_BUNDLE_SDL"] = sdl == KitSdl::system || impl == "system" ? "none" : impl;
    o.hard_timeout = std::chrono::seconds(120);
    return run(o);
}

}  // namespace test_support
