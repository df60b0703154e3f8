// The shared names of the stages: joined paths, banners, list order and the source types.
#include "upgrade/common/constant.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/fs.hpp"

namespace vx::upgrade {
namespace {

TEST(StageConstants, PathsBannersListsAndTypes) {
    // The store stays in front of the result, so the constant has to be a path that can be joined
    // below another folder.
    EXPECT_EQ(base::fs::join("/data/store", REAL_GRUB_INSTALL_DEVICE), "/data/store/opt/pev/grub_install_device");
    EXPECT_EQ(base::fs::join(PEV_HOME, "dracut/99pev"), DRACUT_PEV_HOME);
    EXPECT_EQ(base::fs::join(DRACUT_PEV_HOME, "pev_for_low_kernel", "pev.sh"), COMMON_PEV_SHELL_FOR_LOW);
    EXPECT_EQ(base::fs::join(PEV_HOME, ".pev_dracut_flag"), COMMON_PEV_FLAG);
    // The two sides differ on purpose: 22 signs before the title and 21 after it.
    const std::string before(22, '='), after(21, '=');
    for (std::string_view banner :
         {COMMON_TARGET_OS_CHECK_STAGE, COMMON_BACKUP_STAGE, COMMON_DOWNLOAD_STAGE, COMMON_CREATE_MINI_OS_STAGE,
          COMMON_INSTALL_OS_STAGE, COMMON_REBUILD_BOOT_STAGE, COMMON_SYNC_RESERVE_RPM_STAGE,
          COMMON_CREATE_ROLLBACK_INITRD_STAGE, COMMON_SYNC_PKGFILE_SETTING_STAGE, COMMON_SYNC_NON_RPM_FILE_STAGE,
          COMMON_ROLLBACK_STAGE, COMMON_RESCUE_STAGE}) {
        EXPECT_TRUE(banner.starts_with(before + " ") && banner.ends_with(" Stage " + after)) << banner;
        // Index 23 is the title's first character, after 22 signs and a space; another sign there
        // would mean a longer run.
        EXPECT_NE(banner[22 + 1], '=') << banner;
        // " Stage " takes 7 characters, so 21 + 8 back from the end is the title's last character.
        EXPECT_NE(banner[banner.size() - 21 - 8], '=') << banner;
    }
    EXPECT_EQ(COMMON_BACKUP_STAGE, "====================== Backup Stage =====================");
    EXPECT_EQ(FORBIDDEN_STORE_PATH.front(), "/usr");
    EXPECT_EQ(FORBIDDEN_STORE_PATH.back(), "/run");
    EXPECT_EQ(DEFAULT_BACK_UP_DIR.front(), "/usr");
    EXPECT_EQ(DEFAULT_BACK_UP_DIR.back(), "/lib64");
    EXPECT_EQ(UBUNTU, "UBUNTU");
    // The type is compared by case, so the mixed-case spelling must not match.
    EXPECT_NE(UBUNTU, "Ubuntu");
    // The limit is in bytes: 5,242,880.
    EXPECT_EQ(SINGLE_BACKUP_FILE_SIZE_LIMIT, 5 * 1024 * 1024);
}

}  // namespace
}  // namespace vx::upgrade
