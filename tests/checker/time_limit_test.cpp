/*
 * Drives with_time_limit with a fake clock, so limits expire by counted clock reads and not by
 * real waiting. The work ends its own run by calling check() on the Deadline it is given. The
 * tests pin down the result, the timeout exception and what passes through untouched.
 */
#include "checker/time_limit.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace vx::checker {
namespace {

using namespace std::chrono_literals;

// A clock that moves on by one second each time it is read.
Deadline::Now ticking() {
    auto t = std::make_shared<Deadline::Clock::time_point>();
    // The time sits behind a shared pointer, so copies of this callable advance one common clock.
    return [t] { return *t += 1s; };
}

TEST(TimeLimit, WorkThatEndsInTimeGivesItsResult) {
    EXPECT_EQ(with_time_limit(
                  5s,
                  [](const Deadline& d) {
                      d.check();
                      d.check();
                      return 42;
                  },
                  ticking()),
              42);
}

TEST(TimeLimit, WorkPastTheLimitStopsWithTimeIsUp) {
    int checks = 0;
    try {
        with_time_limit(
            3s,
            [&](const Deadline& d) {
                for (;; ++checks)
                    d.check();
            },
            ticking());
        FAIL();
    } catch (const TimeoutException& e) {
        EXPECT_STREQ(e.what(), "Time is up!");
        EXPECT_EQ(e.value(), "Time is up!");
        EXPECT_FALSE(e.cause().has_value());
    }
    // The third check() throws before ++checks runs again, which leaves 2.
    EXPECT_EQ(checks, 2);
}

TEST(TimeLimit, OwnFailurePassesUnchangedAndZeroMeansNoLimit) {
    EXPECT_THROW(with_time_limit(
                     5s, [](const Deadline&) -> int { throw std::out_of_range("own"); }, ticking()),
                 std::out_of_range);
    EXPECT_NO_THROW(with_time_limit(
        0s,
        [](const Deadline& d) {
            // A thousand fake seconds pass here without a timeout.
            for (int i = 0; i < 1000; ++i)
                d.check();
        },
        ticking()));
    EXPECT_FALSE(Deadline().expired());
}

TEST(TimeLimit, ExceptionShowsItsValueAlone) {
    const TimeoutException e("Please check", "Time is up!");
    EXPECT_STREQ(e.what(), "Please check");
    EXPECT_EQ(e.cause(), "Time is up!");
}

}  // namespace
}  // namespace vx::checker
