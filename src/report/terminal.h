// Internal to the report library: the console of the real Linux terminal.
#pragma once

#include "report/report.h"

namespace qlt {

// The process-wide terminal console, created on first use.
Console& terminalConsole();

}  // namespace qlt
