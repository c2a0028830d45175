// kit-check makes its report (report/) in the report's format (report_format/) all
// through its sessions: their names, in kit-check's code, go without their namespaces.
#pragma once

#include "report.h"
#include "report_folder.h"

namespace kit_check {
using namespace report_format;
using namespace report;
}  // namespace kit_check
