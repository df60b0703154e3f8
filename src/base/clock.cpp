/*
 * Turns the current time into UTC text with strftime; a result of 128 characters or more comes
 * back empty.
 */
#include "base/clock.hpp"

#include <ctime>

namespace vx::base::clock {

std::string utc_now(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char buffer[128];
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &parts);
    return std::string(buffer, n);
}

}  // namespace vx::base::clock
