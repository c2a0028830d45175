// What cube_demo should have done with the input it took (replay.h): the tests and
// kit-soak judge its turning by the space presses it got.
#pragma once

#include <cstddef>
#include <vector>

#include "probe_log.h"

namespace test_support {
using namespace kit;

// cube_demo: space presses flip the turning, which starts on.
struct CubeReplay {
    size_t events = 0;
    size_t space_presses = 0;
    bool rotating() const { return space_presses % 2 == 0; }
};
CubeReplay replay_cube(const std::vector<ProbeCall>& log);

}  // namespace test_support
