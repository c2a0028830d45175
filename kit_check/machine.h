// What the machine runs the kit on, for the report.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kit_check {

// The OpenGL vendor, renderer and version strings a GLX context on `display` reports,
// or an "error" entry saying why there are none.
std::vector<std::pair<std::string, std::string>> opengl_info(const std::string& display);

// The SDL 1.2 library the kit's programs load (from the dynamic loader, which honours
// the programs' search path), and which implementation it is: "compat" (sdl12-compat,
// which loads SDL2) or "classic". `description` names the file.
struct SdlLibrary {
    std::string implementation;
    std::string description;
    std::string path;  // the file; empty when the loader finds none
};
SdlLibrary sdl_library(const std::string& kit);

// The default depth of the display's screen in bits; 0 when it cannot be opened.
int display_depth(const std::string& display);

// "Server Name", "Server Version", "Default Sink" and the like from pactl info.
std::string sound_server_info(const std::map<std::string, std::string>& env);

std::string host_name();
std::string kernel();
// The time now, local or UTC.
std::string now_stamp(const char* format, bool utc = false);

}  // namespace kit_check
