#include "upgrade/backup/backup_args.hpp"

#include <gtest/gtest.h>

#include "upgrade/backup/backup_space_check_actor.hpp"
#include "upgrade/backup/do_backup_file_actor.hpp"

namespace vx::upgrade::backup {
namespace {

TEST(BackupArgs, AbsentFieldsReadEmpty) {
    const BackupArgs none;
    const DoBackupFileActor actor(none);
    EXPECT_EQ(actor.src_os_type(), "");
    EXPECT_EQ(actor.target_os_dir(), "");
    EXPECT_TRUE(BackupArgs::value_or_empty(none.split_file_list).empty());
    EXPECT_TRUE(BackupArgs::value_or_empty(none.backup_file_size).empty());

    BackupArgs given;
    given.src_os_type = "UBUNTU";
    given.target_os_dir = "/target";
    const BackupSpaceCheckActor check(given);
    EXPECT_EQ(check.src_os_type(), "UBUNTU");
    EXPECT_EQ(check.target_os_dir(), "/target");
}

TEST(DoBackupFileActor, ListFileByTheSourceTypeAndTheCopyCommand) {
    BackupArgs ubuntu;
    ubuntu.src_os_type = "UBUNTU";
    EXPECT_EQ(DoBackupFileActor(ubuntu).list_file(), "/opt/pev/deb_files_list");
    for (const char* other : {"OTHERS", "ubuntu", ""}) {
        BackupArgs args;
        args.src_os_type = other;
        EXPECT_EQ(DoBackupFileActor(args).list_file(), "/opt/pev/rpm_files_list") << other;
    }
    EXPECT_EQ(rsync_argv("/opt/pev/rpm_files_list", "/backup"),
              (base::process::Argv{"Velantrimox_rsync", "-aHAX", "--numeric-ids", "--ignore-missing-args",
                                   "--files-from=/opt/pev/rpm_files_list", "/", "/backup"}));
}

}  // namespace
}  // namespace vx::upgrade::backup
