/*
 * Reduces a probe log to two tallies, taken events and space presses, from which CubeReplay
 * derives the turning.
 */
#include "cube_replay.h"

#include "replay.h"

namespace test_support {
using namespace kit;

CubeReplay replay_cube(const std::vector<ProbeCall>& log)
{
    CubeReplay r;
    for (const auto& e : taken_events(log)) {
        ++r.events;
        if (e.key_down(kSymSpace)) ++r.space_presses;
    }
    return r;
}

}  // namespace test_support
