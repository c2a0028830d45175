// The kit under test and how the tests and tools launch its programs: which kit folder
// and SDL 1.2 implementation ($KIT_DIR, $KIT_SDL_IMPL), the settings a program built
// with the sanitizers runs under, kit-check as the tests run it, and a kit folder
// installed from this build, and a person's language.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child.h"
#include "kit_program.h"

namespace test_support {
using namespace kit;

// The kit folder whose programs are under test: $KIT_DIR when set, else the one built
// for the implementation under test (build/kit-compat or build/kit-classic, which carry
// their own SDL 1.2; build/kit, on the system's, for "system").
std::string kit_dir();
// Which SDL 1.2 implementation the kit under test runs on: "compat" (sdl12-compat on
// SDL2) or "classic" (SDL 1.2.15), from $KIT_SDL_IMPL; "compat" when unset. "system"
// tests build/kit on whatever the system has (sdl12-compat on Debian).
std::string sdl_implementation();
bool on_classic_sdl();  // "classic"

// The environment every kit program a test or tool starts runs in, directly or through
// kit-check (whose programs inherit it): the sanitizers' settings.
std::map<std::string, std::string> test_environment();
// `options` with the kit under test when they name no kit folder, and the test
// environment beneath their own settings.
LaunchOptions test_launch_options(LaunchOptions options = {});

// The environment of a person whose desktop speaks `language` ("de_DE"; empty: the test's
// own), with its locale generated into `dir` (LOCPATH), so the machine's own stays as it
// is. Nothing when the locale cannot be made (scripts/install-deps test installs locales).
std::optional<std::map<std::string, std::string>> language_env(const std::string& language, const TempDir& dir);

// kit-check as the tests run it, with `args`: this build's kit-check on the kit under test
// (--kit) unless `args` name a kit folder, or the kit-check `options.argv` names (a copied
// or installed one, which checks the folder it sits in), after any arguments given there.
// Beneath `options`' own settings (its environment, deadline, terminal, ...), always: the
// test environment, which the programs kit-check runs inherit (a sanitized build's
// programs do not start without it), and none of the caller's media settings (display,
// Wayland display, sound server, SDL drivers), so that the test alone says where the
// programs run.
ChildOptions kit_check_options(const std::vector<std::string>& args, ChildOptions options = {});
// The same, run to its end.
RunResult run_kit_check(const std::vector<std::string>& args, ChildOptions options = {});
// The same, started: for the tests that watch it while it runs or signal it.
std::unique_ptr<Child> start_kit_check(const std::vector<std::string>& args, ChildOptions options = {});

// The SDL 1.2 a kit folder installed from this build carries in solaris-lib/lib: the
// implementation under test (none for "system"), or none, its programs running on the
// system's.
enum class KitSdl { under_test, system };
// Installs this build's kit folder with its check into `prefix` (cmake --install), as a
// person or run-fleet lays it out; `stripped`, its programs stripped as a fleet's hosts
// get them. Its output says why it failed.
RunResult install_kit(const std::string& prefix, KitSdl sdl, bool stripped = false);

}  // namespace test_support
