// The command lines reach the stages' code, whose configuration readers log what they read: the
// stage log and kiv's log of these tests lie below temporary folders for the whole test program, as
// in the stages' own tests (the two support headers register that), and never in this machine's
// /var/log.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kiv/kiv_test_support.hpp"
#include "upgrade/upgrade_test_support.hpp"

namespace vx::cli {
namespace {

TEST(LogRoots, TheReadersLogBelowATemporaryFolder) {
    if (upgrade::testing::in_sandbox())
        GTEST_SKIP() << "inside tests/sandbox/run the logs are the sandbox's";
    for (const std::string& file : {kiv::log_file(), upgrade::Log().log_file()}) {
        SCOPED_TRACE(file);
        EXPECT_NE(file.rfind("/var/log/", 0), 0u);
        EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(file).parent_path()));
    }
}

}  // namespace
}  // namespace vx::cli
