// Partition boundaries, the grub configuration of a host and the duration line.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/common/boot_entries.hpp"
#include "kiv/common/mounts.hpp"
#include "kiv/common/termination.hpp"
#include "kiv/kiv_test_support.hpp"

namespace vx::kiv {
namespace {

// Only the leading number is used and the result is labelled MB: "2GB" plus 1 is 2 + 1, so "3MB".
TEST(PlusSize, TheUnitIsDroppedUnread) {
    EXPECT_EQ(plus_size("1MB", 512), "513MB");
    EXPECT_EQ(plus_size("2GB", 1), "3MB");
    EXPECT_EQ(plus_size("513MB", 0), "513MB");
    // Text without a number in front throws instead of counting as zero.
    EXPECT_THROW(plus_size("xMB", 1), std::invalid_argument);
    EXPECT_THROW(plus_size("MB", 1), std::invalid_argument);
}

// The distribution name is part of the path only with EFI, where CentOS becomes centos; otherwise
// it is ignored.
TEST(GrubCfgPath, EfiNamesTheDistributionInLowerCase) {
    EXPECT_EQ(grub_cfg_path(true, "CentOS"), "/boot/efi/EFI/centos/grub.cfg");
    EXPECT_EQ(grub_cfg_path(false, "CentOS"), "/boot/grub2/grub.cfg");
}

TEST(CalTimeAndLog, MinutesAndSecondsWithoutHours) {
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    testing::KivLog captured;
    // 125.9 seconds are 2 * 60 + 5.9, and the fraction is cut, not rounded. 3725.2 seconds are 62
    // * 60 + 5.2, so minutes run past 59 instead of turning into hours.
    cal_time_and_log(now - 125.9, "check");
    cal_time_and_log(now - 3725.2, "pre-upgrade");
    EXPECT_EQ(captured.lines(), (std::vector<std::string>{"INFO:check process takes 2 minutes 5 seconds.",
                                                          "INFO:pre-upgrade process takes 62 minutes 5 seconds."}));
}

}  // namespace
}  // namespace vx::kiv
