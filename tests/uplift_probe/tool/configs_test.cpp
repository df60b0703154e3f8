/*
 * Pins shared constants to literal values, so that a changed path, limit, mode or package order
 * shows up as a failing test.
 */
#include "uplift_probe/tool/configs.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vx::probe::configs {
namespace {

TEST(CheckSideConstants, FoldersAndFileNamesCompose) {
    // The two parts are joined without a separator, so the slash between them has to come from one
    // of the constants.
    EXPECT_EQ(std::string(LOG_DIR) + std::string(UPLIFT_PROBE_LOG_FILE_NAME),
              "/var/log/Velantrimox-upgrade/upgrade-check.log");
    EXPECT_EQ(std::string(WORK_DIR) + "/output", OUTPUT_DIR);
    EXPECT_EQ(std::string(WORK_DIR) + "/scan", SCAN_DIR);
    EXPECT_EQ(std::string(ETC_DIR) + "/database_" + std::string(DATABASE_VERSION), DATABASE_PATH);
    EXPECT_EQ(std::string(ETC_DIR) + "/config", CONFIG_PATH);
    EXPECT_NE(CONFIG_PATH.back(), '/');
}

TEST(CheckSideConstants, LimitsKeepTheirFullWidth) {
    // Does not fit in 32 bits: cut to that width, 5368709120 would become 1073741824.
    EXPECT_EQ(MAX_FILES_SIZE, 5368709120LL);
    EXPECT_EQ(WORK_DIR_FREE_SPACE_LIMIT, 5368709120LL);
    EXPECT_EQ(OUTPUT_DIR_FREE_SPACE_LIMIT, 104857600LL);
    EXPECT_EQ(LOG_SIZE_LIMIT, 20971520LL);
    EXPECT_EQ(MAX_FILES_NUMS, 500000);
    // The modes are octal, so the leading 0 matters: 0750 gives others no access and the group no
    // write access.
    EXPECT_EQ(DIR_MODE, 0750u);
    EXPECT_EQ(FILE_MODE, 0640u);
}

TEST(CheckSideConstants, JdkVersionsAndPackageLists) {
    for (const char* release : {"Tessarion20.03-LTS-SP1", "Tessarion22.03-LTS"}) {
        const auto it = TARGET_OS_JDK_VERSION_DICT.find(release);
        // Stops the test before an end iterator would be dereferenced.
        ASSERT_NE(it, TARGET_OS_JDK_VERSION_DICT.end()) << release;
        EXPECT_EQ(it->second, std::make_pair(8, 11));
    }
    EXPECT_EQ(TARGET_OS_JDK_VERSION_DICT.count("Tessarion24.03-LTS"), 0u);
    EXPECT_EQ(SRC_SWAP_PACKAGES[0], "centos-release");
    EXPECT_EQ(SRC_SWAP_PACKAGES[1], "centos-logos");
    EXPECT_EQ(PRE_DELETE_PACKAGES.front(), "lvm2-cluster");
    EXPECT_EQ(PRE_DELETE_PACKAGES[5], "sg3_utils-libs");
    EXPECT_EQ(PRE_DELETE_PACKAGES.back(), "openlmi-providers");
}

}  // namespace
}  // namespace vx::probe::configs
