// The host's release as the boot, kernel and post-upgrade actors read it.
#include "env_check/check_actor/host_files.hpp"

#include <gtest/gtest.h>

#include "env_check/check_actor/actor_test_support.hpp"

namespace vx::env_check {
namespace {

TEST(OsRelease, IdAndVersion) {
    testing::FakeHost host;
    EXPECT_EQ(distribution_id(), "");
    host.write("/etc/os-release", "# comment\nNAME=\"SLES\"\nID=\"SLES\"\nVERSION_ID='12.5'\nID=other\n");
    EXPECT_EQ(distribution_id(), "sles");
    EXPECT_EQ(distribution_version(), "12.5");
    EXPECT_EQ(host_release().name, "SLES");
}

}  // namespace
}  // namespace vx::env_check
