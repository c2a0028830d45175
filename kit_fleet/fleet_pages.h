// What kit-fleet writes of a fleet it has read (fleet.h): the fleet page (hosts with
// failures first) and the fleet's JUnit XML.
#pragma once

#include <string>

#include "fleet.h"

namespace kit_fleet {

std::string fleet_html(const Fleet& fleet);
std::string fleet_junit(const Fleet& fleet);

}  // namespace kit_fleet
