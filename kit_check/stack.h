// The software stack a run went through, for the report: the libraries the programs
// mapped (the OpenGL driver, SDL, libpulse), the servers kit-check talked to (the X
// server, the sound server), each with the Debian package that installed it and its
// version, read with dpkg-query, and the kernel (uname). Nothing is changed.
#pragma once

#include <string>
#include <vector>

#include "report_names.h"

namespace kit_check {

// The parts of the stack among the files a program mapped: the OpenGL driver (Mesa's
// *_dri.so, a vendor's libGLX_*), SDL (libSDL-1.2, and SDL2 under sdl12-compat) and the
// PulseAudio client library (libpulse.so), each file once.
std::vector<StackPart> mapped_parts(const std::vector<std::string>& mapped);

// The executable of the process listening on the Unix socket `path` (a leading '@'
// for an abstract one), as a part with `role`; `why` says what could not be seen.
StackPart server_part(const std::string& role, const std::string& path);
// The X server of `display` (":1"), and the sound server at `server`: a PulseAudio
// address as kit-check has it ("unix:/run/..."), or "default", the one PULSE_SERVER or
// else XDG_RUNTIME_DIR reaches.
StackPart x_server_part(const std::string& display);
StackPart sound_server_part(const std::string& server);

// The parts with their packages and versions: one dpkg-query -S for every file (as
// mapped, and as dpkg may have recorded it on a merged /usr), one dpkg-query -W for
// every package; and the kernel. Without dpkg-query every part says why.
Stack stack_of(std::vector<StackPart> parts);

}  // namespace kit_check
