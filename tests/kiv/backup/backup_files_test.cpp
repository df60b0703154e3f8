// The backup's steps on small trees in a temporary folder: the walk list and its garbled names,
// the backup-folder test, the merged list's de-duplication, the space check over stand-ins for
// du and df, the batches over a recording rsync on a hand-made size map, the copy's
// verification and the store-path rules.
#include "kiv/backup/backup_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "common/argument_runs.hpp"
#include "kiv/partition/plan.hpp"

#include "kiv/kiv_test_support.hpp"

namespace vx::kiv {
namespace {

namespace stdfs = std::filesystem;
using Lines = std::vector<std::string>;

// Blank lines are dropped and the order is lost, so a test that cares about order has to look at
// the split lines themselves.
std::set<std::string> line_set(const std::string& text) {
    std::set<std::string> out;
    for (const std::string& line : base::text::split(text, "\n"))
        if (!line.empty())
            out.insert(line);
    return out;
}

// Gives each test a fresh temporary folder and a BackupFiles whose lists and store lie inside it,
// so that no step reaches the host's own backup paths. dir is declared before backup and is
// therefore destroyed after it, while backup may still hold the store.
class BackupSteps : public ::testing::Test {
  protected:
    void SetUp() override {
        backup.rpm_files_list = dir.file("rpm_files_list");
        backup.other_files_list = dir.file("other_files_list");
        backup.tmp_files_list = dir.file("tmp_files_list");
        backup.all_files_list = dir.file("all_files_list");
        backup.single_rsync_file_list = dir.file("single_rsync_file_list");
        stdfs::create_directories(dir / "store");
        backup.file_store_path = dir.file("store");
    }
    void script(const std::string& name, const std::string& body) {
        vx::test::write_file(dir / name, "#!/bin/sh\n" + body + "\n");
        stdfs::permissions(dir / name, stdfs::perms::owner_all);
    }
    vx::test::TempDir dir{"vx_kiv_backup"};
    BackupFiles backup;
};

TEST_F(BackupSteps, TheWalkListsEveryEntryOnce) {
    const stdfs::path d = dir / "tree";
    stdfs::create_directories(d / "s" / "deep");
    vx::test::write_file(d / "a", "");
    vx::test::write_file(d / " b ", "");
    vx::test::write_file(d / "s" / "c", "");
    // A link to a folder is listed as an entry of its own and not followed: the expected set holds
    // /link but no /link/deep. The dangling link below is listed in the same way, although its
    // target does not exist.
    stdfs::create_directory_symlink("s", d / "link");
    stdfs::create_symlink("missing", d / "dangling");
    std::ostringstream out;
    EXPECT_TRUE(BackupFiles::traverse_dir(d.string(), out));
    const std::string t = d.string();
    EXPECT_EQ(line_set(out.str()), (std::set<std::string>{t + "/a", t + "/ b ", t + "/s", t + "/s/c", t + "/s/deep",
                                                          t + "/link", t + "/dangling"}));
    const Lines lines = base::text::split(out.str(), "\n");
    // A folder's files come before its subfolders, and a folder before what it holds.
    const auto at = [&](const std::string& p) { return std::find(lines.begin(), lines.end(), t + p) - lines.begin(); };
    EXPECT_LT(at("/a"), at("/s"));
    EXPECT_LT(at("/s"), at("/s/c"));

    std::ostringstream own;
    // A single file is written as its own line, and so is an empty folder, which would otherwise
    // be lost from the backup. The path that does not exist writes nothing and still counts as
    // success.
    EXPECT_TRUE(BackupFiles::write_backup_list_to_file(t + "/a", own));
    stdfs::create_directory(d / "empty");
    EXPECT_TRUE(BackupFiles::write_backup_list_to_file(t + "/empty", own));
    EXPECT_TRUE(BackupFiles::write_backup_list_to_file(t + "/none", own));
    EXPECT_EQ(own.str(), t + "/a\n" + t + "/empty\n");
}

TEST_F(BackupSteps, GarbledNamesFailTheWalk) {
    struct Case {
        std::string name;
        bool folder;
        std::string message;
    };
    // The lists hold one path per line, so a name with a line feed would read back as two paths. A
    // carriage return and a byte that is not valid UTF-8 fail the walk too, and a folder's name is
    // judged like a file's but with its own message.
    const std::vector<Case> cases = {
        {"line\nfeed", false, " have garbled file"},
        {"carriage\rreturn", false, " have garbled file"},
        {"bad\xff", false, " have garbled file"},
        {"sub\ndir", true, " have garbled subdir"},
    };
    for (const Case& c : cases) {
        const stdfs::path d = dir / "garbled";
        // The tree is rebuilt for each case so that it holds exactly one bad name; one left over
        // from the case before would fail the walk by itself.
        stdfs::remove_all(d);
        stdfs::create_directories(d / "x");
        if (c.folder)
            stdfs::create_directory(d / "x" / c.name);
        else
            vx::test::write_file(d / "x" / c.name, "");
        testing::KivLog captured;
        std::ostringstream out;
        EXPECT_FALSE(BackupFiles::traverse_dir(d.string(), out));
        // The error names the folder that holds the bad entry, here x, and not the entry itself.
        EXPECT_EQ(captured.messages("ERROR"), Lines{"[Backup]: " + (d / "x").string() + c.message});
    }
}

TEST_F(BackupSteps, BackupFoldersHoldPathsByWholeComponents) {
    stdfs::create_directories(dir / "usr");
    stdfs::create_directories(dir / "etc");
    // The third folder is configured but was not created. A path below it does not count as
    // inside, so a backup folder has to exist to take part in the test.
    backup.user_backup_dir = {dir.file("usr"), dir.file("etc"), dir.file("gone")};
    // The paths come both as bare names and as list lines with their line feed, and both must
    // match. usr2 begins with the text of usr but is another folder, so comparing plain prefixes
    // would wrongly take it in.
    const std::vector<std::pair<std::string, bool>> cases = {
        {dir.file("usr") + "/bin/tool\n", true},   {dir.file("usr"), true},
        {dir.file("usr2") + "/bin/tool\n", false}, {dir.file("etc") + "/passwd", true},
        {dir.file("gone") + "/x\n", false},        {"/opt/app/bin/tool\n", false},
    };
    for (const auto& [path, inside] : cases)
        EXPECT_EQ(backup.in_user_set_path(path), inside) << path;
}

TEST_F(BackupSteps, TheMergedListLosesBlankRepeatedAndExcludedLines) {
    backup.user_exclude_dir = {"/var/log", "/data/tmp"};
    std::unordered_set<std::string> seen;
    std::ostringstream out;
    for (const std::string line :
         {"/etc/hosts\n", "\n", "/etc/hosts\n", "/var/log\n", "/var/log/messages\n", "/var/logs/app\n", " /etc/hosts\n",
          "   \n", "/data/tmpfile\n", "/data/tmp/x\n", "/opt/kiv/.backup_complete_flag\n", "/etc/hosts"})
        backup.get_deduplicate_list(line, seen, out);
    // Lines are compared whole, line feed included: the last /etc/hosts has none, so it is not a
    // repeat of the first, and " /etc/hosts" with its leading space is another path. A bare line
    // feed is dropped but a line of spaces stays. /var/log goes with what lies below it, while
    // /var/logs and /data/tmpfile merely share its first letters. The completion flag goes
    // although no exclude names it.
    EXPECT_EQ(out.str(), "/etc/hosts\n/var/logs/app\n /etc/hosts\n   \n/data/tmpfile\n/etc/hosts");

    // With a mask of 0 the 0600 checked below must come from deduplicate itself and cannot be the
    // work of a strict umask in the shell that runs the tests.
    vx::test::Umask umask(0);
    vx::test::write_file(backup.tmp_files_list, "/var/log/a\n\n");
    testing::KivLog captured;
    // The one path is excluded and the other line is blank, so nothing is left to save. That is
    // reported as an error, and the list file is still created, empty.
    EXPECT_FALSE(backup.deduplicate());
    EXPECT_EQ(captured.messages("ERROR"), Lines{"[Backup]: deduplicate file list error"});
    EXPECT_EQ(vx::test::read_text(backup.all_files_list), "");
    EXPECT_EQ(vx::test::lmode_of(backup.all_files_list), 0600u);
    vx::test::write_file(backup.tmp_files_list, "/a\n/b\n/a\n");
    // The second run writes the merged list anew and keeps each path at its first place: /a, /b,
    // /a becomes /a, /b.
    EXPECT_TRUE(backup.deduplicate());
    EXPECT_EQ(vx::test::read_text(backup.all_files_list), "/a\n/b\n");
}

TEST_F(BackupSteps, TheSpaceCheck) {
    // du prints what the size map says for each path; the store's file system reports free_kib
    // KiB free in blocks of 1 KiB (none: it cannot be read).
    vx::test::write_file(dir / "sizes", "");
    script("du", "shift\necho \"$#\" >> " + dir.file("du.runs") + "\nfor p; do n=$(grep -F \"=$p\" " +
                     dir.file("sizes") + " | cut -d= -f1); echo \"${n:-4}\t$p\"; done\necho 'relative/path'");
    std::optional<std::uint64_t> free_kib;
    std::vector<std::string> asked;
    // With fragments of 1024 bytes the number of free blocks is the number of free KiB, so the
    // cases can state KiB directly. The lambda reads free_kib by reference, which lets each case
    // change the answer without installing a new one.
    backup.read_fs_usage = [&](const std::string& path) {
        asked.push_back(path);
        if (!free_kib)
            throw base::fs::OsError(EIO, path);
        base::fs::FsUsage usage;
        usage.fragment_size = 1024;
        usage.blocks_available = *free_kib;
        return usage;
    };
    backup.du = dir.file("du");
    backup.measure_here = false;
    std::string list;
    for (int i = 0; i < 120; ++i) {
        vx::test::write_file(dir / ("f" + std::to_string(i)), "");
        list += dir.file("f" + std::to_string(i)) + "\n";
    }
    stdfs::create_directory(dir / "folder");
    vx::test::write_file(dir / " spaced ", "");
    // Neither the folder, the missing path nor the blank line is handed to du. The 120 files and "
    // spaced " make 121 paths, which du gets in runs of 50, 50 and 21.
    list += dir.file("folder") + "\n" + dir.file("missing") + "\n\n" + dir.file(" spaced ") + "\n";
    vx::test::write_file(backup.all_files_list, list);
    vx::test::write_file(dir / "sizes", "1000=" + dir.file("f0") + "\n");
    struct Case {
        std::optional<std::uint64_t> free_kib;
        bool passes;
        std::string error;
    };
    const long long total = 1000 + 120 * 4;  // f0 1000, f1..f119 and " spaced " 4 each
    // The folders the copy makes, a block of 1 KiB each: every folder above dir, the listed
    // "folder", and dir itself, whose 123 names take 1,512 bytes of entries: two blocks and one
    // of index.
    long long folders = 0;
    for (stdfs::path up = dir.path(); up != up.root_path(); up = up.parent_path())
        ++folders;
    folders += 1 + 2;
    const long long needed = total + folders;
    const std::string short_by = "[Backup]: after backup,the store path disk availability is less than 1024M: needed " +
                                 std::to_string(needed) + " KiB (this backup), free ";
    // The limit is inclusive: 1,048,576 KiB must stay free after the copy, so that figure plus the
    // needed KiB passes and one KiB less fails, with the shortage given as 1 KiB. A store whose
    // free space cannot be read fails with its own message.
    const std::vector<Case> cases = {
        {1024 * 1024 + needed, true, ""},
        {1024 * 1024 + needed - 1, false,
         short_by + std::to_string(1024 * 1024 + needed - 1) + " KiB (the file system of " + backup.file_store_path +
             "), held 0 KiB (the store keeps its earlier content), threshold 1048576 KiB (to stay free after the "
             "copy): 1 KiB short; nothing was changed"},
        {std::nullopt, false, "[Backup]: search store path left space error"},
        // A figure beyond any sum is room, never a wrap into a shortage.
        {std::numeric_limits<std::uint64_t>::max(), true, ""},
    };
    const auto check = [&](const Case& c) {
        stdfs::remove(dir / "du.runs");
        free_kib = c.free_kib;
        testing::KivLog captured;
        EXPECT_EQ(backup.check_backup_dir_space(), c.passes) << c.free_kib.value_or(0);
        EXPECT_EQ(vx::test::read_text(dir / "du.runs"), "50\n50\n21\n");
        // The check runs many times on the same object, so the total and the map have to start
        // afresh on each call. A sum carried over would show here as a multiple of the 1,480 KiB.
        EXPECT_EQ(backup.all_backup_file_size, total);
        EXPECT_EQ(backup.backup_file_size_dict.size(), 121u);
        EXPECT_EQ(backup.backup_file_size_dict.at(dir.file("f0")), 1000);
        EXPECT_EQ(backup.backup_file_size_dict.at(dir.file(" spaced ")), 4);
        const Lines errors = captured.messages("ERROR");
        // Inside a lambda a failed ASSERT leaves just the lambda. It guards the errors[0] below
        // against an empty list, and the remaining cases still run.
        ASSERT_EQ(errors.size(), c.error.empty() ? 0u : 1u) << c.free_kib.value_or(0);
        if (!c.error.empty()) {
            // Compares just as much of the line as the case gives, so a case may state the
            // beginning of a long message alone.
            EXPECT_EQ(errors[0].substr(0, c.error.size()), c.error);
        }
    };
    for (const Case& c : cases)
        check(c);
    EXPECT_EQ(asked.back(), backup.file_store_path);
    // A sparse file: the copy (rsync -S) writes its data alone, which is what the room needs.
    stdfs::resize_file(dir / "f1", 2 * 1024 * 1024 + 1);
    check({1024 * 1024 + needed, true, ""});
    check({1024 * 1024 + needed - 1, false, short_by + std::to_string(1024 * 1024 + needed - 1) + " KiB"});
    stdfs::resize_file(dir / "f1", 0);
    // A store emptied before the copy: what its earlier backup holds counts as room, and nothing
    // in it changes.
    vx::test::write_file(dir / "store" / "earlier", std::string(200000, 'e'));
    struct stat earlier {};
    ASSERT_EQ(::stat((dir / "store" / "earlier").c_str(), &earlier), 0);
    // st_blocks counts units of 512 bytes. The figure is read from the file rather than worked out
    // from its 200,000 bytes, because the space a file takes depends on the file system's block
    // size.
    const long long held = static_cast<long long>(earlier.st_blocks) * 512 / 1024;
    ASSERT_GT(held, 100);
    backup.file_store_path = stdfs::canonical(dir / "store").string();
    backup.user_backup_dir = {"/usr", "/etc"};
    ASSERT_TRUE(backup.hold_store());
    // With this flag the space held by the earlier backup is set against the need, so the limit
    // moves down by exactly held KiB. Without it the same content counts as 0, as in the cases
    // above.
    backup.store_emptied_before_copy = true;
    check({1024 * 1024 + needed - held, true, ""});
    check({1024 * 1024 + needed - held - 1, false,
           short_by + std::to_string(1024 * 1024 + needed - held - 1) + " KiB (the file system of " +
               backup.file_store_path + "), held " + std::to_string(held) +
               " KiB (the earlier backup in the store, which the emptying before the copy frees), threshold 1048576 "
               "KiB (to stay free after the copy): 1 KiB short; nothing was changed"});
    // The room is counted in advance: the check itself must not empty anything, or a refused
    // backup would already have cost the earlier one.
    EXPECT_EQ(vx::test::read_text(dir / "store" / "earlier").size(), 200000u);
    backup.store_emptied_before_copy = false;
    // A missing list is treated as an empty one and is created again. Nothing is needed then, so
    // exactly the 1,048,576 KiB that must stay free are enough.
    stdfs::remove(backup.all_files_list);
    free_kib = 1048576;
    EXPECT_TRUE(backup.check_backup_dir_space());
    EXPECT_EQ(backup.all_backup_file_size, 0);
    EXPECT_TRUE(stdfs::exists(backup.all_files_list));
    // Without a stand-in the held store's own file system answers, whatever its name.
    backup.read_fs_usage = nullptr;
    testing::KivLog captured;
    // This asks the real file system, so the machine that runs the test needs 1 GiB free where its
    // temporary folder lies.
    EXPECT_TRUE(backup.check_backup_dir_space());
    const Lines debug = captured.messages("DEBUG");
    // The line is matched by its beginning, since the figure that follows depends on the machine.
    EXPECT_NE(std::find_if(debug.begin(), debug.end(),
                           [&](const std::string& line) {
                               return line.starts_with("[Backup]: " + backup.file_store_path + " left space is ");
                           }),
              debug.end());
}

TEST_F(BackupSteps, EachFileSystemOfTheSecondRootIsJudgedForWhatLandsThere) {
    // The copy of dir/sub lands on a file system mounted below the store, the rest on the store's.
    stdfs::create_directories(dir / "sub");
    vx::test::write_file(dir / "sub" / "a", std::string(4096, 'a'));
    vx::test::write_file(dir / "b", "b");
    vx::test::write_file(backup.all_files_list, dir.file("sub/a") + "\n" + dir.file("b") + "\n");
    // The copy puts a path below the store under its full name, so dir/sub on the host becomes the
    // store's path followed by dir/sub.
    const std::string mount = backup.file_store_path + dir.file("sub");
    backup.own_mounts = {mount};
    std::map<std::string, std::uint64_t> free_kib;
    backup.read_fs_usage = [&](const std::string& path) {
        base::fs::FsUsage usage;
        usage.fragment_size = 1024;
        // at() throws for a path that has no figure, so the check cannot ask about a file system
        // the case does not list without the test failing.
        usage.blocks_available = free_kib.at(path);
        return usage;
    };
    const std::uint64_t roomy = 2 * 1024 * 1024;
    // 2 GiB is ample for a file system and 1 MiB is below what must stay free. In turn neither,
    // the mount and the store are short, and the single error must name the one that is, even
    // though the other has room.
    for (const auto& [mount_free, store_free, short_one] :
         std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>>{
             {roomy, roomy, ""}, {1024, roomy, mount}, {roomy, 1024, backup.file_store_path}}) {
        free_kib = {{mount, mount_free}, {backup.file_store_path, store_free}};
        testing::KivLog captured;
        EXPECT_EQ(backup.check_backup_dir_space(), short_one.empty()) << short_one;
        const Lines errors = captured.messages("ERROR");
        ASSERT_EQ(errors.size(), short_one.empty() ? 0u : 1u);
        if (!short_one.empty()) {
            EXPECT_NE(errors[0].find("(the file system of " + short_one + ")"), std::string::npos) << errors[0];
        }
    }
    // A mount that nothing lands on is not judged.
    stdfs::remove(dir / "sub" / "a");
    vx::test::write_file(backup.all_files_list, dir.file("b") + "\n");
    // The mount has no figure any more, so asking for it would throw. The check passes because it
    // leaves out a mount that gets no file from the list.
    free_kib = {{backup.file_store_path, roomy}};
    EXPECT_TRUE(backup.check_backup_dir_space());
}

TEST_F(BackupSteps, TheSecondRootsOwnMountsAreThoseItsLayoutMade) {
    // [partition] names /kivroot (the store itself), /kivroot/data and /kivroot/var; the table
    // also shows a bind of a host folder, a file system the host shows elsewhere too, and a mount
    // the layout never named.
    vx::test::write_file(dir / "kiv.conf",
                         "[backup]\nstore_path = /kivroot\n[partition]\n"
                         "clearpart --drivers=/dev/sdb --fstype=ext4\n"
                         "part1 --device=/dev/sdb1 --size=20480 --fstype=ext4 --mp=/kivroot --options=defaults "
                         "--dump=0 --pass=1\n"
                         "part2 --device=/dev/sdb2 --size=20480 --fstype=ext4 --pvname=pv01\n"
                         "#part3 --device=/dev/sdb3 --mp=/kivroot/home\n"
                         "logvol1 --vgname=vgkiv --lvname=data --size=10240 --fstype=ext4 --mp=/kivroot/data "
                         "--options=defaults --dump=0 --pass=2\n"
                         "logvol2 --vgname=vgkiv --lvname=var --mp=/kivroot/var\n"
                         "logvol3 --vgname=vgkiv --lvname=srv --mp=/kivroot/srv\n"
                         "logvol4 --vgname=vgkiv --lvname=home --mp=/kivroot/home\n");
    // The plan gives the mount points in the order of the lines. part2 names none and the #part3
    // line is a comment; /kivroot/home is there because logvol4 names it.
    EXPECT_EQ(partition::planned_mount_points(dir.file("kiv.conf")),
              (Lines{"/kivroot", "/kivroot/data", "/kivroot/var", "/kivroot/srv", "/kivroot/home"}));
    // In each line the third field is the device, the fourth the folder of that file system which
    // is shown, and the fifth the mount point.
    vx::test::write_file(dir / "mountinfo",
                         "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                         "30 22 8:17 / /kivroot rw - ext4 /dev/sdb1 rw\n"
                         "31 30 253:1 / /kivroot/data rw - ext4 /dev/mapper/vgkiv-data rw\n"
                         "32 30 253:2 / /kivroot/var rw - ext4 /dev/mapper/vgkiv-var rw\n"
                         "33 30 8:1 /srv /kivroot/srv rw - ext4 /dev/sda1 rw\n"
                         "34 30 253:4 / /kivroot/home rw - ext4 /dev/mapper/vgkiv-home rw\n"
                         "35 22 253:4 / /home rw - ext4 /dev/mapper/vgkiv-home rw\n"
                         "36 30 0:40 / /kivroot/tmp rw - tmpfs tmpfs rw\n");
    // A mount counts when the layout names it, it shows the root of its file system and the host
    // has that device nowhere else. /kivroot is the store itself. srv shows the folder /srv of the
    // host's 8:1, home's device 253:4 also appears at /home, and tmp is not in the layout.
    EXPECT_EQ(second_root_mounts("/kivroot", dir.file("kiv.conf"), dir.file("mountinfo")),
              (Lines{"/kivroot/data", "/kivroot/var"}));
    // A host folder bound over one of them is what shows there: that point is the host's.
    vx::test::write_file(dir / "mountinfo", vx::test::read_file(dir / "mountinfo") +
                                                "37 32 8:1 /srv /kivroot/var rw - ext4 /dev/sda1 rw\n");
    EXPECT_EQ(second_root_mounts("/kivroot", dir.file("kiv.conf"), dir.file("mountinfo")), (Lines{"/kivroot/data"}));
    // When the configuration or the mount table cannot be read, the answer is an empty list and
    // not an exception. The whole second root is then judged as one file system.
    EXPECT_TRUE(second_root_mounts("/kivroot", dir.file("missing.conf"), dir.file("mountinfo")).empty());
    EXPECT_TRUE(second_root_mounts("/kivroot", dir.file("kiv.conf"), dir.file("no-table")).empty());
}

TEST_F(BackupSteps, TheSpaceCheckMeasuredHereAnswersAsTheRealDu) {
    // Files of several sizes, hard links within a window and across windows, a link, a missing
    // path and a name du would print as it is but this measure leaves to du.
    std::string list;
    for (int i = 0; i < 130; ++i) {
        // The sizes run from 0 to 7,000 bytes in steps of 700, so empty files and files of one or
        // more blocks both occur.
        vx::test::write_file(dir / ("f" + std::to_string(i)), std::string(700 * (i % 11), 'x'));
        list += dir.file("f" + std::to_string(i)) + "\n";
        if (i == 60)
            list += dir.file("missing") + "\n" + dir.file("caf\xc3\xa9") + "\n";
    }
    vx::test::write_file(dir / "caf\xc3\xa9", "cafe");
    stdfs::create_hard_link(dir / "f3", dir / "same-window");
    stdfs::create_hard_link(dir / "f4", dir / "next-window");
    stdfs::create_symlink(dir / "f5", dir / "link");
    list += dir.file("same-window") + "\n" + dir.file("link") + "\n";
    // The link to f4 heads the list, so both names fall into the first run of 50 paths. The link
    // to f3 comes after f129 and so in a later run. A file with two names may be counted
    // differently in these two situations, and both ways of measuring must agree on it.
    list.insert(0, dir.file("next-window") + "\n");
    vx::test::write_file(backup.all_files_list, list);
    backup.read_fs_usage = [](const std::string&) {
        base::fs::FsUsage usage;
        usage.fragment_size = 4096;
        // 2^30 blocks of 4,096 bytes are 4 TiB, so the room plays no part and just the sizes are
        // compared.
        usage.blocks_available = 1 << 30;
        return usage;
    };
    std::vector<std::pair<std::optional<long long>, SizeMap>> answers;
    // The first round asks the system's du, the second measures in the process. The total and the
    // size of each single path must be the same, so a difference that cancels out in the sum would
    // still be seen.
    for (const bool here : {false, true}) {
        backup.measure_here = here;
        EXPECT_TRUE(backup.check_backup_dir_space());
        answers.emplace_back(backup.all_backup_file_size, backup.backup_file_size_dict);
    }
    EXPECT_EQ(answers[1], answers[0]);
    // Makes sure the two answers are not equal merely because both are empty.
    EXPECT_GT(answers[0].second.size(), 120u);
}

TEST_F(BackupSteps, BatchesOnAHandMadeSizeMap) {
    // The stand-in rsync writes each batch as one line of paths and answers the status in "rsync.status".
    script("rsync", "for a; do case $a in --files-from=*) tr '\\n' ' ' < \"${a#--files-from=}\" >> " +
                        dir.file("batches") + "; echo >> " + dir.file("batches") + ";; esac; done\nexit $(cat " +
                        dir.file("rsync.status") + " 2>/dev/null || echo 0)");
    backup.rsync = dir.file("rsync");
    struct Case {
        std::vector<long long> sizes;  // -1: not in the map
        std::string batches;
        Lines percents;  // the info lines "backup process N%"
    };
    // A batch ends before the path that would take it over the limit: 3,000,000 + 2,242,880 =
    // 5,242,880 still fits, 6,000,000 does not. A batch whose sum is still 0 takes a path of
    // whatever size, so p2 with 6,000,000 joins p0 and p1. Paths without a size count as 0, and a
    // total of 0 reports 100% rather than dividing by it. The percentage is cut, not rounded:
    // 6,000,000 of 6,000,010 shows as 99%.
    const std::vector<Case> cases = {
        {{}, "", {}},
        {{10, 20, 30}, "p0 p1 p2 \n", {"backup process 100%"}},
        {{3000000, 2242880}, "p0 p1 \n", {"backup process 100%"}},
        {{3000000, 3000000}, "p0 \np1 \n", {"backup process 50%", "backup process 100%"}},
        {{6000000, 10}, "p0 \np1 \n", {"backup process 99%", "backup process 100%"}},
        {{-1, 0, 6000000, 5}, "p0 p1 p2 \np3 \n", {"backup process 99%", "backup process 100%"}},
        {{29, 71}, "p0 p1 \n", {"backup process 100%"}},
        {{-1, -1}, "p0 p1 \n", {"backup process 100%"}},
    };
    for (const Case& c : cases) {
        stdfs::remove(dir / "batches");
        SizeMap sizes;
        std::vector<std::string> files;
        long long total = 0;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            files.push_back("p" + std::to_string(i));
            // A path marked -1 stays in the file list but gets no entry in the map and adds
            // nothing to the total.
            if (c.sizes[i] >= 0) {
                sizes[files.back()] = c.sizes[i];
                total += c.sizes[i];
            }
        }
        testing::KivLog captured;
        EXPECT_TRUE(backup.do_rsync(total, SINGLE_BACKUP_FILE_SIZE_LIMIT, sizes, files));
        EXPECT_EQ(vx::test::read_text(dir / "batches"), c.batches);
        Lines percents;
        for (const std::string& line : captured.messages("INFO"))
            percents.push_back(line.substr(std::string("[Backup]: ").size()));
        EXPECT_EQ(percents, c.percents);
    }
    {
        testing::KivLog captured;
        EXPECT_TRUE(backup.do_rsync(100, 100, {{"a", 29}, {"b", 71}}, {"a", "b"}));
        EXPECT_EQ(captured.messages("INFO"), Lines{"[Backup]: backup process 100%"});
        EXPECT_TRUE(backup.do_rsync(100, 29, {{"a", 29}, {"b", 71}}, {"a", "b"}));
        // Index 1, because the capture still holds the line of the call before. The expected 28 is
        // what cutting off gives: 29 / 100 * 100 comes out a little below 29 in binary floating
        // point.
        EXPECT_EQ(captured.messages("INFO")[1], "[Backup]: backup process 28%");
    }
    stdfs::remove(dir / "batches");
    // The two numbers are the first index and the count, so 1 and 1 pick just "b".
    EXPECT_TRUE(backup.do_rsync_cmd({"a", "b", "c"}, 1, 1));
    EXPECT_EQ(vx::test::read_text(backup.single_rsync_file_list), "b\n");
    // rsync ends with 24 when source files vanished during the copy, which is normal on a running
    // system: it counts as copied and logs no error. 23 means that some files could not be
    // transferred, and the backup fails.
    for (const auto& [status, copied] : std::vector<std::pair<int, bool>>{{24, true}, {23, false}}) {
        vx::test::write_file(dir / "rsync.status", std::to_string(status));
        testing::KivLog captured;
        EXPECT_EQ(backup.do_rsync(20, 10, {{"a", 10}, {"b", 10}}, {"a", "b"}), copied);
        EXPECT_EQ(captured.messages("ERROR").empty(), copied);
    }
    stdfs::remove(dir / "batches");
    vx::test::write_file(backup.all_files_list, "/etc/hosts\n");
    testing::KivLog captured;
    // The status file still holds the 23 from the loop above, so the copy fails. file_backup
    // passes this on as its own error, which has to be the last one logged.
    EXPECT_FALSE(backup.file_backup(0, {}));
    EXPECT_EQ(captured.messages("ERROR").back(), "[Backup]: do rsync error");
}

// Every entry below `root`: its kind, mode, owner, size, modification time, link target or
// content, and the first entry (in order) that shares its inode, so that hard links show.
std::string tree_listing(const stdfs::path& root) {
    // A map sorted by relative path makes two listings comparable, whatever order the folders were
    // read in and wherever the trees lie.
    std::map<std::string, struct stat> entries;
    for (const stdfs::directory_entry& e : stdfs::recursive_directory_iterator(root)) {
        struct stat st {};
        EXPECT_EQ(::lstat(e.path().c_str(), &st), 0);
        entries[e.path().lexically_relative(root).string()] = st;
    }
    std::map<std::pair<dev_t, ino_t>, std::string> first_name;
    std::string out;
    for (const auto& [name, st] : entries) {
        // emplace keeps the entry that is already there, so the first name seen for a device and
        // inode stays. A file with one name gets its own name back, and nothing is added for it
        // below.
        const std::string first = first_name.emplace(std::make_pair(st.st_dev, st.st_ino), name).first->second;
        out += fmt::format("{} {:o} {}:{} {} {}", name, st.st_mode, st.st_uid, st.st_gid, st.st_mtim.tv_sec,
                           S_ISDIR(st.st_mode) ? 0 : st.st_size);
        if (S_ISLNK(st.st_mode))
            out += " -> " + stdfs::read_symlink(root / name).string();
        else if (S_ISREG(st.st_mode))
            out += " [" + vx::test::read_text(root / name) + "]";
        if (first != name)
            out += " = " + first;
        out += "\n";
    }
    return out;
}

TEST_F(BackupSteps, TheCopyThroughArgumentsSavesWhatTheListFileSaves) {
    // A small host part: folders, hard links within and across folders, links to a folder and a
    // file, an odd mode and time, a name with a space, and a listed path that has vanished.
    const stdfs::path src = dir / "host";
    stdfs::create_directories(src / "a/deep/er");
    stdfs::create_directories(src / "b");
    stdfs::create_directories(src / "empty");
    for (const char* name : {"a/one", "a/deep/two", "a/deep/er/three", "b/with space", "b/four"})
        vx::test::write_file(src / name, std::string(name) + "\n");
    stdfs::create_hard_link(src / "a/one", src / "b/one-again");
    stdfs::create_hard_link(src / "a/one", src / "a/deep/er/one-more");
    stdfs::create_hard_link(src / "b/four", src / "b/four-again");
    stdfs::create_directory_symlink("a/deep", src / "to-deep");
    stdfs::create_symlink("../a/one", src / "b/to-one");
    ::chmod((src / "b/four").c_str(), 0604);
    // An old, fixed time that a fresh copy could not show by chance. It is set after the files are
    // written, since creating an entry changes its folder's time, and without following links, so
    // that b/to-one gets the time itself and not a/one.
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const char* name : {"a/deep", "b", "a/deep/two", "b/to-one"})
        ::utimensat(AT_FDCWD, (src / name).c_str(), times, AT_SYMLINK_NOFOLLOW);
    std::vector<std::string> files;
    // The order is mixed on purpose of the comparison: folders stand before and after their files
    // and the names of one hard-linked file lie apart. "gone" was not created, and the copy must
    // succeed all the same.
    for (const char* name :
         {"a", "a/one", "a/deep/er/one-more", "gone", "b", "b/with space", "b/one-again", "empty", "b/four",
          "a/deep/two", "to-deep", "b/to-one", "a/deep/er", "a/deep/er/three", "b/four-again"})
        files.push_back(src.string() + "/" + name);
    struct Form {
        bool arguments;
        std::size_t bytes;
    };
    std::vector<std::string> listings;
    std::vector<Lines> logged;
    // The list file, arguments in one run, arguments in runs of about two paths each.
    for (const Form form : {Form{false, 0}, Form{true, 0}, Form{true, 2 * (src.string().size() + 20)}}) {
        // The store starts empty for each form, so a listing shows what that form copied and
        // nothing from the one before.
        stdfs::remove_all(dir / "store");
        stdfs::create_directories(dir / "store");
        backup.paths_as_arguments = form.arguments;
        backup.rsync_argument_bytes = form.bytes;
        testing::KivLog captured;
        EXPECT_TRUE(backup.do_rsync_cmd(files, 0, files.size()));
        // rsync recreates the full source path below the store, so the copied tree starts at the
        // store plus the source path without its leading slash.
        listings.push_back(tree_listing(dir / "store" / src.relative_path()));
        logged.push_back(captured.messages("DEBUG"));
        std::string list;
        for (const std::string& f : files)
            list += f + "\n";
        // The list file is written in the argument forms too, so it shows what the batch held
        // whichever way the paths were passed.
        EXPECT_EQ(vx::test::read_text(backup.single_rsync_file_list), list);
    }
    // The copy keeps the links (the listing names each file's first name after its others).
    EXPECT_NE(listings[0].find("b/four-again 100604"), std::string::npos) << listings[0];
    EXPECT_NE(listings[0].find("] = b/four\n"), std::string::npos) << listings[0];
    EXPECT_NE(listings[0].find("b/one-again 100644"), std::string::npos) << listings[0];
    for (std::size_t i = 1; i < listings.size(); ++i) {
        EXPECT_EQ(listings[i], listings[0]);
        // The debug lines must match as well, so splitting a batch into several runs leaves no
        // trace in the log.
        EXPECT_EQ(logged[i], logged[0]);
    }
    // The last form does take several runs, each file's names in one of them.
    const std::vector<base::process::Argv> runs =
        common::argument_runs({"rsync"}, files, {"/store"}, 2 * (src.string().size() + 20), common::hard_link_key);
    EXPECT_GT(runs.size(), 3u);
}

TEST_F(BackupSteps, TheNamesOfOneFileGoInTheBatchOfTheFirst) {
    // Batches of at most 20 KiB: a/one and z/one-again, one file, fall two batches apart.
    const stdfs::path src = dir / "host";
    std::vector<std::string> files;
    SizeMap sizes;
    for (const char* name : {"a/one", "a/two", "b/three", "b/four", "z/five", "z/one-again"}) {
        stdfs::create_directories((src / name).parent_path());
        if (std::string(name) != "z/one-again")
            vx::test::write_file(src / name, std::string(name) + "\n");
        files.push_back(src.string() + "/" + name);
        sizes[files.back()] = 10;
    }
    stdfs::create_hard_link(src / "a/one", src / "z/one-again");
    // The last name has no size, as with du, which counts a file with several names once. The
    // total passed below is therefore 50 for six paths.
    sizes.erase(files.back());
    for (const bool arguments : {true, false}) {
        stdfs::remove_all(dir / "store");
        stdfs::create_directories(dir / "store");
        backup.paths_as_arguments = arguments;
        testing::KivLog captured;
        // With 10 KiB per path and a limit of 20 the batches start as a/one and a/two, b/three and
        // b/four, then z/five and z/one-again. do_rsync has to move the last name forward into the
        // first batch.
        EXPECT_TRUE(backup.do_rsync(50, 20, sizes, files));
        EXPECT_EQ(captured.messages("INFO").size(), 3u) << "three batches";
        const stdfs::path saved = dir / "store" / src.relative_path();
        struct stat one {
        }, again{};
        ASSERT_EQ(::lstat((saved / "a/one").c_str(), &one), 0);
        ASSERT_EQ(::lstat((saved / "z/one-again").c_str(), &again), 0);
        // rsync can join hard links just among the names it sees in one run. Had the two names
        // gone in separate batches, the store would hold two files with their own inodes, each
        // taking space.
        EXPECT_EQ(one.st_ino, again.st_ino) << (arguments ? "arguments" : "list file");
        EXPECT_EQ(again.st_nlink, 2u);
    }
    // A batch copied on its own holds its own paths alone.
    EXPECT_TRUE(backup.do_rsync_cmd(files, 0, 2));
    // The second name of a/one is not added here, so bringing the names together is the work of
    // do_rsync and not of do_rsync_cmd.
    EXPECT_EQ(vx::test::read_text(backup.single_rsync_file_list), files[0] + "\n" + files[1] + "\n");
}

TEST_F(BackupSteps, TheVerificationNamesWhatTheCopyLacks) {
    stdfs::create_directories(dir / "store" / "x" / "b");
    vx::test::write_file(dir / "store" / "x" / "b" / "y", "");
    stdfs::create_directories(dir / "store" / "boot");
    vx::test::write_file(dir / "store" / "boot" / "vmlinuz", "");
    // A store path with a closing slash must give the same result: cutting the store's path off
    // the names found there must not eat or leave a slash.
    for (const std::string& store : std::vector<std::string>{dir.file("store"), dir.file("store") + "/"}) {
        backup.file_store_path = store;
        testing::KivLog captured;
        backup.rsync_file_check({"/x/b/y", "/boot/vmlinuz", "/x"});
        EXPECT_TRUE(captured.messages("WARNING").empty());
        // /x//b leads to a folder that exists in the store, yet it is reported. The names are
        // compared as text, so a listed path has to be spelled as the walk of the store spells it.
        backup.rsync_file_check({"/x/b/y", "/gone", "/x//b"});
        EXPECT_EQ(captured.messages("WARNING"), Lines{"[Backup]: difference is : {'/gone', '/x//b'}"});
    }
}

TEST_F(BackupSteps, StorePathRules) {
    struct Case {
        std::string store;
        std::vector<std::string> backup_dirs, exclude;
        bool passes;
        std::string error;
    };
    const std::vector<std::string> dirs = {"/usr", "/etc", "/boot", "/var", "/run"};
    const auto refused = [](const std::string& store, const std::string& fault) {
        return "store path can't be backup dir or its parent dir: [backup] store_path = " + store +
               " in /etc/kiv/kiv.conf " + fault + " of backup_dir; the store must lie outside every folder saved";
    };
    // A store inside a backup folder would be copied into itself, so it passes only when it or a
    // folder above it is excluded. A store that is a backup folder, or lies above one, is refused,
    // and the message names the folder concerned. /variant and /database share just their first
    // letters with /var and /data. An empty store path or an empty folder list also fails, but
    // without an error line here.
    const std::vector<Case> cases = {
        {"/var/backup", dirs, {}, false, "store_path is in /var, so it must be in exclude_dir"},
        {"/var/backup", dirs, {"/var/backup"}, true, ""},
        {"/var/backup", dirs, {"/var"}, true, ""},
        {"/var", dirs, {}, false, refused("/var", "is the folder /var")},
        {"/variant/backup", dirs, {}, true, ""},
        {"/", dirs, {}, false, refused("/", "lies above the folder /usr")},
        {"/data", {"/usr", "/data/data"}, {}, false, refused("/data", "lies above the folder /data/data")},
        {"/data", {"/usr", "/database"}, {}, true, ""},
        {"", dirs, {}, false, ""},
        {"/data", {}, {}, false, ""},
    };
    for (const Case& c : cases) {
        backup.file_store_path = c.store;
        backup.user_backup_dir = c.backup_dirs;
        backup.user_exclude_dir = c.exclude;
        testing::KivLog captured;
        EXPECT_EQ(backup.check_file_legitimacy(), c.passes) << c.store;
        EXPECT_EQ(captured.messages("ERROR"), c.error.empty() ? Lines{} : Lines{"[Backup]: " + c.error}) << c.store;
    }
}

TEST_F(BackupSteps, AStoreOfForeignContentIsEmptiedOnlyOnAYes) {
    // The refusal gives both the configured path and the one it resolves to. Starting from the
    // resolved path makes the two equal, even if the temporary folder is itself reached through a
    // link.
    const std::string store = stdfs::canonical(dir / "store").string();
    backup.file_store_path = store;
    backup.user_backup_dir = {"/usr", "/etc", "/boot", "/var", "/run"};
    // The completion record of a backup cut at its rename, and the record itself, are nobody's
    // files: no question.
    vx::test::write_file(dir / "store" / ".backup-complete.77.0.tmp", "backup-complete 1\n");
    vx::test::write_file(dir / "store" / ".backup-complete", "backup-complete 1\n");
    {
        // The input is empty, so a question would be answered by its end, which counts as no. The
        // call passing with nothing written shows that none was asked.
        std::istringstream none;
        std::ostringstream asked;
        EXPECT_TRUE(backup.guard_store(Args{}, none, asked));
        EXPECT_EQ(asked.str(), "");
    }
    vx::test::write_file(dir / "store" / "notes", "");
    const std::string refusal = "[Backup]: store_path = " + store + " in /etc/kiv/kiv.conf resolves to " + store +
                                ", which holds files but no earlier backup of this tool, and emptying it was not "
                                "confirmed: empty it, name another folder or answer yes; nothing is removed";
    struct Case {
        std::string answer;
        bool yes_flag, passes, asked;
    };
    // Just a plain yes empties a foreign store: no input, "n" and "maybe" are all refusals. The
    // question appears exactly once, so an unclear answer is not asked again. With the yes flag
    // set, nothing is asked and the input is not needed.
    for (const Case& c : std::vector<Case>{{"", false, false, true},
                                           {"n\n", false, false, true},
                                           {"maybe\n", false, false, true},
                                           {"y\n", false, true, true},
                                           {"", true, true, false}}) {
        Args args;
        args.yes = c.yes_flag;
        std::istringstream in(c.answer);
        std::ostringstream out;
        testing::KivLog captured;
        EXPECT_EQ(backup.guard_store(args, in, out), c.passes) << c.answer;
        EXPECT_EQ(out.str(), c.asked ? "The store path " + store + std::string(COMMON_FOREIGN_STORE_CONFIRMED) : "")
            << c.answer;
        EXPECT_EQ(captured.messages("ERROR"), c.passes ? Lines{} : Lines{refusal}) << c.answer;
    }
    // An earlier backup of this tool (its kiv.conf naming the store) is renewed without a question.
    stdfs::create_directories(dir / "store/etc/kiv");
    // The store is recognised by the copied configuration in it, whose store_path is this very
    // store.
    vx::test::write_file(dir / "store/etc/kiv/kiv.conf", "[backup]\nstore_path = " + store + "\n");
    std::istringstream none;
    std::ostringstream out;
    EXPECT_TRUE(backup.guard_store(Args{}, none, out));
    EXPECT_EQ(out.str(), "");
    // The real path is held against the rules before anything is asked.
    stdfs::create_directory_symlink("/usr/share", dir / "share");
    backup.file_store_path = dir.file("share");
    testing::KivLog captured;
    EXPECT_FALSE(backup.guard_store(Args{}, none, out));
    EXPECT_EQ(captured.messages("ERROR"),
              Lines{"[Backup]: store_path = " + dir.file("share") +
                    " in /etc/kiv/kiv.conf resolves to /usr/share, which lies inside the backup folder /usr; nothing "
                    "is removed"});
}

TEST_F(BackupSteps, TheStoreIsEmptiedInPlaceAndNeverThroughALink) {
    const stdfs::path store = dir / "store";
    stdfs::create_directories(store / "old" / "deep");
    vx::test::write_file(store / ".hidden", "");
    stdfs::create_directories(dir / "outside");
    vx::test::write_file(dir / "outside" / "keep", "");
    stdfs::create_directory_symlink(dir / "outside", store / "link");
    backup.file_store_path = stdfs::canonical(store).string();
    EXPECT_TRUE(backup.empty_store_path());
    // is_empty throws for a missing folder, so this also shows that the store folder itself stays.
    // The hidden file and the link are gone, while the file behind the link is still there.
    EXPECT_TRUE(stdfs::is_empty(store));
    EXPECT_TRUE(stdfs::exists(dir / "outside" / "keep"));

    stdfs::create_directory_symlink(store, dir / "store-link");
    vx::test::write_file(store / "kept", "");
    // Only the folder above is resolved. Resolving the whole path would replace store-link by its
    // target, and there would be no link left to refuse.
    backup.file_store_path = (stdfs::canonical(dir.path()) / "store-link").string();
    testing::KivLog captured;
    EXPECT_FALSE(backup.empty_store_path());
    EXPECT_TRUE(stdfs::exists(store / "kept"));
    EXPECT_EQ(captured.messages("ERROR"),
              Lines{"[Backup]: store path " + backup.file_store_path + " is or lies below a symbolic link, refused"});
}

TEST_F(BackupSteps, TidyingTakesTheCopysTopFoldersOnlyWhereTheHostLinksThem) {
    const stdfs::path host = dir / "host";
    stdfs::create_directories(host / "usr" / "bin");
    stdfs::create_directories(host / "sbin");
    stdfs::create_directory_symlink("usr/bin", host / "bin");
    // usr/lib does not exist on this host, so the link dangles. It still counts as a link, and the
    // store's lib is removed.
    stdfs::create_directory_symlink("usr/lib", host / "lib");
    backup.host_root = host.string();
    const stdfs::path store = dir / "store";
    // The host has bin as a link, sbin as a real folder and lib64 not at all. Just the first makes
    // the store's copy superfluous, so sbin and lib64 stay with their content.
    for (const char* name : {"bin", "sbin", "lib64"})
        stdfs::create_directories(store / name / "x");
    stdfs::create_directory_symlink("usr/lib", store / "lib");
    stdfs::create_directories(store / "opt" / "kiv");
    vx::test::write_file(store / "opt" / "kiv" / ".kiv_retry_file", "");
    vx::test::write_file(store / "opt" / "kiv" / "check_result", "");
    backup.remove_unnecessary_dir();
    EXPECT_FALSE(stdfs::exists(store / "bin"));
    // symlink_status looks at the link itself. The link's target is missing in the store, so a
    // plain exists would say false even if the link were still there.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(store / "lib")));
    EXPECT_TRUE(stdfs::exists(store / "sbin" / "x"));
    EXPECT_TRUE(stdfs::exists(store / "lib64" / "x"));
    EXPECT_FALSE(stdfs::exists(store / "opt" / "kiv" / ".kiv_retry_file"));
    EXPECT_TRUE(stdfs::exists(store / "opt" / "kiv" / "check_result"));
}

TEST_F(BackupSteps, TidyingTakesOnlyWhatThisRunCopied) {
    // The double-region store keeps its earlier content: a bin folder that was there before the
    // copy stays with what it held (the copies the list names go from it, and a listed folder
    // that holds earlier files stays); a lib link, a boot folder and a retry file the copy made go.
    const stdfs::path host = dir / "host";
    stdfs::create_directories(host / "usr");
    stdfs::create_directory_symlink("usr/bin", host / "bin");
    stdfs::create_directory_symlink("usr/lib", host / "lib");
    backup.host_root = host.string();
    const stdfs::path store = dir / "store";
    stdfs::create_directories(store / "bin" / "earlier");
    vx::test::write_file(store / "bin" / "earlier" / "file", "");
    stdfs::create_directories(store / "opt" / "kiv");
    vx::test::write_file(store / "opt" / "kiv" / ".kiv_retry_file", "earlier");
    ASSERT_TRUE(backup.hold_store());
    // Has to run before the copy: it records what the store holds already, and the tidying later
    // tells earlier content from copied content by it.
    backup.note_store_before_copy();
    // What the copy does: a new lib link, a new boot folder, the retry file replaced (rsync
    // writes a temporary beside it and renames it over), new files in the earlier bin folder.
    stdfs::create_directory_symlink("usr/lib", store / "lib");
    stdfs::create_directories(store / "boot" / "grub2");
    vx::test::write_file(store / "bin" / "copied", "");
    stdfs::create_directories(store / "bin" / "copied-folder");
    // The list names paths as on the host, and the tidying looks for them below the store.
    // /bin/earlier is listed as well, but it holds a file from before and therefore stays.
    vx::test::write_file(backup.all_files_list, "/bin/copied\n/bin/copied-folder\n/bin/earlier\n/boot/grub2\n");
    vx::test::write_file(store / "opt" / "kiv" / ".kiv_retry_file.tmp", "copied");
    // The rename puts a new file with its own inode in the place of the old one. The name was
    // there at the note, yet the file is this run's copy, so it is removed below.
    stdfs::rename(store / "opt" / "kiv" / ".kiv_retry_file.tmp", store / "opt" / "kiv" / ".kiv_retry_file");
    testing::KivLog captured;
    backup.remove_unnecessary_dir();
    backup.remove_copied("boot");
    EXPECT_TRUE(stdfs::exists(store / "bin" / "earlier" / "file"));
    EXPECT_FALSE(stdfs::exists(store / "bin" / "copied"));
    EXPECT_FALSE(stdfs::exists(store / "bin" / "copied-folder"));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(store / "lib")));
    EXPECT_FALSE(stdfs::exists(store / "boot"));
    EXPECT_FALSE(stdfs::exists(store / "opt" / "kiv" / ".kiv_retry_file"));
    // One warning, for bin alone: lib and boot were not in the store at the note, so they can go
    // whole and need no notice.
    EXPECT_EQ(captured.messages("WARNING"),
              Lines{"[Backup]: " + backup.held_store->path() +
                    "/bin was in the store path before this backup: only this backup's copies in it are removed"});
    EXPECT_EQ(captured.messages("ERROR"), Lines{});
    // A boot folder that was there before the copy stays too, without the copy's grub2.
    stdfs::create_directories(store / "boot" / "earlier");
    // A new note replaces the first, so boot now counts as earlier content. grub2 is made after it
    // and is still named in the list, so just that part of boot is removed.
    backup.note_store_before_copy();
    stdfs::create_directories(store / "boot" / "grub2");
    backup.remove_copied("boot");
    EXPECT_TRUE(stdfs::exists(store / "boot" / "earlier"));
    EXPECT_FALSE(stdfs::exists(store / "boot" / "grub2"));
}

}  // namespace
}  // namespace vx::kiv
