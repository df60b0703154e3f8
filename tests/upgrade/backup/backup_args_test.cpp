/*
 * Checks how the backup arguments reach the actors and how the rsync command lines are built from
 * them. Optional fields are read through the actors' getters, the source type picks the list file,
 * and rsync_argument_runs turns a chunk of paths into argument vectors that are compared element
 * by element. No rsync is started here. Two names of one real file are made in a temporary folder,
 * since the sharing out depends on which names are hard links.
 */
#include "upgrade/backup/backup_args.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/argument_runs.hpp"
#include "support/files.hpp"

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
    // The type is matched whole and by case: "ubuntu" and the empty string get the rpm list like
    // any other value.
    for (const char* other : {"OTHERS", "ubuntu", ""}) {
        BackupArgs args;
        args.src_os_type = other;
        EXPECT_EQ(DoBackupFileActor(args).list_file(), "/opt/pev/rpm_files_list") << other;
    }
    EXPECT_EQ(rsync_argv("/opt/pev/rpm_files_list", "/backup"),
              (base::process::Argv{"Velantrimox_rsync", "-aHAXS", "--numeric-ids", "--ignore-missing-args",
                                   "--filter=-x system.*", "--filter=-x trusted.SGI_ACL_*", "--from0",
                                   "--files-from=/opt/pev/rpm_files_list", "/", "/backup"}));
}

TEST(DoBackupFileActor, PathsGoAsArgumentsInRunsOfBoundedSizeOrNotAtAll) {
    // With --no-recursive and --dirs a named folder is copied without its contents, and --relative
    // keeps the full path below the target. The "--" ends the options before the first path.
    const base::process::Argv head{"Velantrimox_rsync",    "-aHAXS",
                                   "--numeric-ids",        "--ignore-missing-args",
                                   "--filter=-x system.*", "--filter=-x trusted.SGI_ACL_*",
                                   "--no-recursive",       "--dirs",
                                   "--relative",           "--"};
    auto run = [&](std::initializer_list<std::string> paths) {
        base::process::Argv argv = head;
        argv.insert(argv.end(), paths);
        argv.push_back("/backup");
        return argv;
    };
    EXPECT_EQ(rsync_argument_runs({"/etc", "/etc/hosts", "/usr/bin/a b"}, "/backup"),
              (std::vector<base::process::Argv>{run({"/etc", "/etc/hosts", "/usr/bin/a b"})}));
    // Each run holds at most 24 bytes of paths, each counted with its end and a pointer of 8.
    ASSERT_EQ(sizeof(char*), 8u);
    // "/etc" costs 4 + 1 + 8 = 13 and "/etc/hosts" 19, together 32, so they part. "/usr" and "/a"
    // cost 13 + 11 = 24 and just fit. The last name costs 26, over the bound by itself, and still
    // gets its own run.
    EXPECT_EQ(rsync_argument_runs({"/etc", "/etc/hosts", "/usr", "/a", "/a/very/long/name"}, "/backup", 24),
              (std::vector<base::process::Argv>{run({"/etc"}), run({"/etc/hosts"}), run({"/usr", "/a"}),
                                                run({"/a/very/long/name"})}));
    EXPECT_TRUE(rsync_argument_runs({}, "/backup").empty());
    // A large chunk is shared out over a few runs that work side by side, each file's names in one.
    const test::TempDir dir("vx-argument-runs");
    PathList chunk;
    for (std::size_t i = 0; i < 5 * common::kPathsPerRun; ++i)
        chunk.push_back(dir.file("f" + std::to_string(i)));
    test::write_file(chunk[1], "linked");
    std::filesystem::create_hard_link(chunk[1], chunk.back());
    const auto shared = rsync_argument_runs(chunk, "/backup");
    ASSERT_EQ(shared.size(), common::kRunsAtOnce);
    std::size_t paths = 0;
    for (const base::process::Argv& argv : shared) {
        EXPECT_GE(argv.size() - head.size() - 1, common::kPathsPerRun);
        paths += argv.size() - head.size() - 1;
    }
    EXPECT_EQ(paths, chunk.size());
    EXPECT_EQ(shared.front()[head.size() + 1], chunk[1]);
    // As the second name of chunk[1], the last path has to be in the first run, because rsync's -H
    // links only names it sees in one transfer.
    EXPECT_EQ(std::count(shared.front().begin(), shared.front().end(), chunk.back()), 1);
    EXPECT_EQ(rsync_argument_runs(PathList(chunk.begin(), chunk.begin() + 1999), "/backup").size(), 1u);
    for (const char* odd : {"etc/hosts", "/etc/\nhosts", "/etc/ho\rsts", "/etc//hosts", "/etc/./hosts", "/etc/../x",
                            "/etc/", "/etc/.", "/etc/..", "/", "-a"}) {
        // One path of such a form empties the whole result, though "/etc" beside it is acceptable.
        EXPECT_TRUE(rsync_argument_runs({"/etc", odd}, "/backup").empty()) << odd;
    }
}

}  // namespace
}  // namespace vx::upgrade::backup
