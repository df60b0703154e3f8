// The shared names keep their exact texts, orders and numbers.
#include "kiv/common/constants.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vx::kiv {
namespace {

// The size is compared for each banner, so a changed stage name needs its padding adjusted to stay
// at 57 characters.
TEST(KivConstants, BannersAreFiftySevenCharactersAndQuestionsEndInTheAnswerHint) {
    for (std::string_view banner : {COMMON_CHECK_STAGE, REPORT_STAGE, COMMON_BACKUP_STAGE, COMMON_PRIOR_UPLIFT_STAGE,
                                    COMMON_PRE_ROLLBACK_STAGE, COMMON_PARTITION_STAGE, COMMON_SWAP_STAGE})
        EXPECT_EQ(banner.size(), 57u) << banner;
    // The title with its two blanks is 14 characters long and starts at 22, which leaves 21
    // characters after it: 22 + 14 + 21 = 57.
    EXPECT_EQ(REPORT_STAGE.find(" Report Stage "), 22u);
    // The hint ends in a blank, so a typed answer does not touch the colon.
    for (std::string_view question :
         {COMMON_REBOOT_CONFIRMED, COMMON_REMOVE_PKGS_CONFIRMED, COMMON_CLEARPART_CONFIRMED, COMMON_SWAP_CONFIRMED})
        EXPECT_TRUE(question.ends_with("[Y/N]: ")) << question;
    EXPECT_EQ(COMMON_REBOOT_DENIED, "Reboot operation aborted. You need to reboot as soon as possbile.");
}

TEST(KivConstants, ListsKeepTheirOrderAndCodesTheirNumbers) {
    // Copying into vectors compares length and order together, so an added, dropped or moved
    // folder fails here.
    EXPECT_EQ(std::vector<std::string_view>(FORBIDDEN_STORE_PATH.begin(), FORBIDDEN_STORE_PATH.end()),
              (std::vector<std::string_view>{"/usr", "/etc", "/boot", "/run"}));
    EXPECT_EQ(std::vector<std::string_view>(DEFAULT_BACK_UP_DIR.begin(), DEFAULT_BACK_UP_DIR.end()),
              (std::vector<std::string_view>{"/usr", "/etc", "/boot", "/var", "/run"}));
    // /boot has to come before /boot/efi: when the list is bound in order, mounting the parent
    // later would hide the nested mount.
    EXPECT_EQ(MOUNT_BIND_PATH.front(), "/boot");
    EXPECT_EQ(MOUNT_BIND_PATH[1], "/boot/efi");
    EXPECT_EQ(MOUNT_BIND_PATH.back(), "/sys/firmware/efi/efivars");
    EXPECT_EQ(COMMON_TEMP_FILES.front(), "/opt/kiv/rpm_files_list");
    EXPECT_EQ(COMMON_TEMP_FILES.back(), "/opt/kiv/single_rsync_file_list");
    EXPECT_EQ(COMMON_VAR_PATH, "var");
    EXPECT_EQ(COMMON_FILES_CAPS_PATH, "/usr");
    // Comparing all four codes as one list pins each name to its own number, so two swapped codes
    // are noticed.
    EXPECT_EQ((std::vector<int>{COMPARE_FST_NEWER_THAN_SND, COMPARE_FST_ODLER_THAN_SND, COMPARE_FST_EUQAL_SND,
                                COMPARE_VERSION_FAILED}),
              (std::vector<int>{100, 101, 102, 103}));
    EXPECT_EQ(BACKUP_DISK_SPACE_THRESHOLD, 1024);
    EXPECT_EQ(COMMON_BIG_FILE_LIMIT, 5120);
}

}  // namespace
}  // namespace vx::kiv
