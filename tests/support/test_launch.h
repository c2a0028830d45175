// The kit under test and how the tests and tools launch its programs: which kit folder
// and SDL 1.2 implementation ($KIT_DIR, $KIT_SDL_IMPL), and the settings a program built
// with the sanitizers runs under.
#pragma once

#include <map>
#include <string>

#include "kit_program.h"

namespace kit {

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

}  // namespace kit
