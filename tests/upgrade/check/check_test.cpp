// The check placeholder does nothing, whatever map it is given.
#include "upgrade/check/check.hpp"

#include <gtest/gtest.h>

#include "upgrade/upgrade_test_support.hpp"

namespace vx::upgrade {
namespace {

TEST(StageCheck, RunDoesNothing) {
    testing::StageLogCapture log;
    for (const auto& args : {nlohmann::ordered_json::object(), nlohmann::ordered_json{{"src_os_type", "UBUNTU"}}}) {
        Check check(args);
        check.run();
        check.run();
    }
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace vx::upgrade
