/*
 * Checks the clock's text by reading it back as UTC and holding it between two readings of the
 * system time.
 */
#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

namespace vx::base::clock {
namespace {

TEST(Clock, UtcNowIsUniversalTimeInTheGivenFormat) {
    const std::time_t before = std::time(nullptr);
    const std::string text = utc_now();
    const std::time_t after = std::time(nullptr);
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"))) << text;
    std::tm parts{};
    ASSERT_NE(::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &parts), nullptr);
    // timegm takes the fields as UTC; mktime would shift them by the host's zone.
    const std::time_t read = ::timegm(&parts);
    EXPECT_GE(read, before);
    EXPECT_LE(read, after);
    EXPECT_EQ(utc_now("%Y"), text.substr(0, 4));
}

}  // namespace
}  // namespace vx::base::clock
