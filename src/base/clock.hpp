// Wall-clock time as text.
#pragma once

#include <string>

namespace vx::base::clock {

// The current time in UTC, formatted by strftime with `format` (no zone conversion).
std::string utc_now(const char* format = "%Y-%m-%d %H:%M:%S");

}  // namespace vx::base::clock
