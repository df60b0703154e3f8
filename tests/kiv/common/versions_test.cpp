// OS version comparison and the SELinux tools.
#include "kiv/common/versions.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/common/constants.hpp"
#include "kiv/kiv_test_support.hpp"

namespace vx::kiv {
namespace {

// Only the part after the first _V up to the next underscore is compared. A_V2.0SP9_x86_64 and
// B_V2.0SP9_aarch64 both give 2.0SP9 and are equal, whatever the name in front or the architecture
// behind.
TEST(CompareOsVersion, WorkedCases) {
    struct Case {
        std::string first, second;
        int result;
        std::string line;
    };
    // A_V10 against A_V9.9 is decided by the first number, 10 over 9, where a comparison by
    // character would put 1 before 9. When one version is the beginning of the other, as 2.0 is of
    // 2.0SP1, the shorter is older. A_V2_V3 equals A_V2_V4 because the second _V is never reached.
    // A small v does not count as the mark, and an empty argument has its own error line.
    const std::vector<Case> cases{
        {"A_V2.0SP9_x86_64", "A_V2.0SP8_x86_64", COMPARE_FST_NEWER_THAN_SND,
         "INFO:current OS version A_V2.0SP9_x86_64 newer than A_V2.0SP8_x86_64"},
        // runs of digits are numbers: a rollback from SP10 onto SP9 is not skipped
        {"A_V2.0SP10", "A_V2.0SP9", COMPARE_FST_NEWER_THAN_SND,
         "INFO:current OS version A_V2.0SP10 newer than A_V2.0SP9"},
        {"A_V2.0SP9", "A_V2.0SP10", COMPARE_FST_ODLER_THAN_SND,
         "INFO:current OS version A_V2.0SP9 older than A_V2.0SP10"},
        {"A_V10", "A_V9.9", COMPARE_FST_NEWER_THAN_SND, "INFO:current OS version A_V10 newer than A_V9.9"},
        {"A_V2.0SP9_x86_64", "B_V2.0SP9_aarch64", COMPARE_FST_EUQAL_SND,
         "INFO:current OS version A_V2.0SP9_x86_64 equal B_V2.0SP9_aarch64"},
        {"A_V2_V3", "A_V2_V4", COMPARE_FST_EUQAL_SND, "INFO:current OS version A_V2_V3 equal A_V2_V4"},
        {"A_V2.0", "A_V2.0SP1", COMPARE_FST_ODLER_THAN_SND, "INFO:current OS version A_V2.0 older than A_V2.0SP1"},
        {"A_2.0SP9", "A_V2.0SP9", COMPARE_VERSION_FAILED, "ERROR:can't prase OS version from A_2.0SP9, A_V2.0SP9"},
        {"A_v2", "A_V2", COMPARE_VERSION_FAILED, "ERROR:can't prase OS version from A_v2, A_V2"},
        {"", "A_V2", COMPARE_VERSION_FAILED, "ERROR:OS version error"},
        {"A_V2", "", COMPARE_VERSION_FAILED, "ERROR:OS version error"},
    };
    for (const Case& c : cases) {
        testing::KivLog captured;
        EXPECT_EQ(compare_os_version(c.first, c.second), c.result) << c.first << " " << c.second;
        // One line per call is expected, at INFO for a result and at ERROR for a failure.
        EXPECT_EQ(captured.lines(), std::vector<std::string>{c.line});
    }
}

// The same path is tried missing, then present with mode 0644, then with 0755; only the last
// counts as installed.
TEST(IsSelinuxInstall, AnExecutableRegularFileOnly) {
    vx::test::TempDir dir("vx_kiv_selinux");
    const std::string tool = dir.str() + "/getenforce";
    EXPECT_FALSE(is_selinux_install(tool));
    vx::test::write_file(tool, "#!/bin/sh\n");
    ::chmod(tool.c_str(), 0644);
    EXPECT_FALSE(is_selinux_install(tool));
    ::chmod(tool.c_str(), 0755);
    EXPECT_TRUE(is_selinux_install(tool));
    const std::string folder = dir.str() + "/folder";
    std::filesystem::create_directory(folder);
    // A folder normally has its execute bits set, so testing the permission alone would wrongly
    // accept it; the file type has to be checked too.
    EXPECT_FALSE(is_selinux_install(folder));
}

}  // namespace
}  // namespace vx::kiv
