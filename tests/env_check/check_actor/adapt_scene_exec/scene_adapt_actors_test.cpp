// The adapt actors' rewrites of the defaults file and the mount table on sample files, and a
// rewrite killed half-way.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "env_check/check_actor/adapt_scene_exec/cmdline_adapt_actor.hpp"
#include "env_check/check_actor/adapt_scene_exec/nobarrier_adapt_actor.hpp"
#include "env_check/env_check_test_support.hpp"

namespace vx::env_check {
namespace {

using vx::test::read_text;
using vx::test::TempDir;

// Opening the stream truncates, so a path reused by several cases holds just the latest text.
void write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

TEST(NobarrierAdaptActor, EditsOnlyTheOptionsField) {
    // The options are the fourth field, and the spaces or tabs around them are kept as they were.
    // Removing one entry also removes its comma, so "noatime,nobarrier,inode64" becomes
    // "noatime,inode64". When nothing else is left the field becomes "defaults", because an empty
    // field would shift the columns after it. A mount point named /mnt/nobarrier stays, and so
    // does a line with too few fields.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"dev /mnt xfs nobarrier 0 0\n", "dev /mnt xfs defaults 0 0\n"},
        {"dev  /mnt  xfs  nobarrier  0 0\n", "dev  /mnt  xfs  defaults  0 0\n"},
        {"dev\t/mnt\txfs\tnobarrier\t0\t0\n", "dev\t/mnt\txfs\tdefaults\t0\t0\n"},
        {"/dev/sdb1 /data xfs nobarrier,noatime 0 0\n", "/dev/sdb1 /data xfs noatime 0 0\n"},
        {"/dev/sdb1 /data xfs noatime,nobarrier 0 0\n", "/dev/sdb1 /data xfs noatime 0 0\n"},
        {"/dev/sdb1 /data xfs noatime,nobarrier,inode64 0 0\n", "/dev/sdb1 /data xfs noatime,inode64 0 0\n"},
        {"/dev/sdb1 /data ext4 defaults,nobarrier=1 1 2\n", "/dev/sdb1 /data ext4 defaults 1 2\n"},
        {"/dev/sdc1 /mnt/nobarrier xfs nobarrier 0 0\n", "/dev/sdc1 /mnt/nobarrier xfs defaults 0 0\n"},
        {"/dev/sdc1 /mnt/nobarrier xfs defaults 0 0\n", "/dev/sdc1 /mnt/nobarrier xfs defaults 0 0\n"},
        {"/dev/sdd1 /x xfs nobarrier 0 0", "/dev/sdd1 /x xfs defaults 0 0"},
        {"short nobarrier\n", "short nobarrier\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NobarrierAdaptActor::remove_nobarrier_in_line(c.in), c.out) << c.in;
}

TEST(NobarrierAdaptActor, RewritesTheTableWithABackup) {
    TempDir dir("nobarrier");
    const auto fstab = dir.path() / "fstab";
    // The two comment lines contain the option as well and must come back byte for byte, even the
    // indented one. The last entry has the word in both its mount point and its options, and loses
    // it in the options alone.
    const std::string before =
        "# /dev/sdb1 /data xfs nobarrier 0 0\n"
        "   #indented nobarrier comment\n"
        "UUID=1\t/\txfs\tdefaults\t0 0\n"
        "/dev/sdb1\t/data\txfs\tnobarrier\t0\t0\n"
        "/dev/sdc1 /mnt/nobarrier xfs noatime,nobarrier 0 0\n";
    write(fstab, before);
    std::filesystem::permissions(fstab, std::filesystem::perms(0640));
    // The path is a static member, so this assignment outlives the test and its scratch folder. A
    // test that runs the actor has to set its own path first.
    NobarrierAdaptActor::FSTAB_FILE_NAME = fstab.string();
    Node node = base::json::Value::object();
    const ReturnMessage r = NobarrierAdaptActor::run(node);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(read_text(fstab),
              "# /dev/sdb1 /data xfs nobarrier 0 0\n"
              "   #indented nobarrier comment\n"
              "UUID=1\t/\txfs\tdefaults\t0 0\n"
              "/dev/sdb1\t/data\txfs\tdefaults\t0\t0\n"
              "/dev/sdc1 /mnt/nobarrier xfs noatime 0 0\n");
    // The backup sits beside the table and holds the text from before the edit, comments included.
    EXPECT_EQ(read_text(fstab.string() + ".Velantrimox-upgrade.bak"), before);
    EXPECT_EQ(vx::test::lmode_of(fstab), 0640u);

    NobarrierAdaptActor::FSTAB_FILE_NAME = (dir.path() / "missing").string();
    testing::LogCapture log;
    const ReturnMessage missing = NobarrierAdaptActor::run(node);
    EXPECT_FALSE(missing.result);
    // The message names /etc/fstab even though the path points into the scratch folder, so the
    // text is fixed and not built from FSTAB_FILE_NAME.
    EXPECT_EQ(missing.failed_reason, "删除'/etc/fstab'文件中的挂载选项nobarrier失败");
    EXPECT_EQ(missing.solution, "删除'/etc/fstab'文件中的挂载选项nobarrier失败，请查看原因");
    // This must stop the test when nothing was logged, since the next line reads element 0.
    ASSERT_FALSE(log.messages("ERROR").empty());
    EXPECT_TRUE(log.messages("ERROR")[0].starts_with("Error reading file: "));
}

TEST(CmdlineAdaptActor, MergesPairsAndFlags) {
    // Merged key=value pairs come first and bare flags after them: " a = 1 , flag " over "rhgb"
    // gives a=1, rhgb, flag. A changed key takes the place of its first occurrence, so
    // console=ttyS1 replaces tty0 while ttyS0 stays. A key given twice in the change keeps its
    // last value, as a=3 shows, and repeated flags collapse into one. "rd=1" and "rd" count as
    // different arguments.
    struct Case {
        std::string change, current;
        std::vector<std::string> out;
    } cases[] = {
        {"crashkernel=512M", "crashkernel=auto quiet splash", {"crashkernel=512M", "quiet", "splash"}},
        {"quiet", "quiet quiet rhgb", {"quiet", "rhgb"}},
        {"console=ttyS1", "console=tty0 console=ttyS0", {"console=ttyS1", "console=ttyS0"}},
        {"a=1,b=2,a=3", "x=1", {"x=1", "a=3", "b=2"}},
        {" a = 1 , flag ", "rhgb", {"a=1", "rhgb", "flag"}},
        {"", "quiet rhgb", {"quiet", "rhgb"}},
        {",,quiet,", "rhgb", {"rhgb", "quiet"}},
        {"rd=1", "rd", {"rd=1", "rd"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CmdlineAdaptActor::_merge_cmdline(c.change, c.current), c.out) << c.change;
    // A change with a second "=" in it is refused instead of being split at one of them.
    EXPECT_THROW(CmdlineAdaptActor::_merge_cmdline("root=UUID=abcd", "quiet"), std::invalid_argument);
    // The joined string carries its own double quotes, ready to stand after GRUB_CMDLINE_LINUX=.
    EXPECT_EQ(CmdlineAdaptActor::_change_cmdline2str({"a=1", "quiet"}), "\"a=1 quiet\"");
}

TEST(CmdlineAdaptActor, RewritesTheAssignmentOnly) {
    TempDir dir("grub");
    const auto grub = dir.path() / "grub";
    CmdlineAdaptActor::GRUB_FILE_NAME = grub.string();
    // Indentation and an "export" prefix are kept, an unquoted value gains quotes, and a missing
    // final newline is added. Commented lines and GRUB_CMDLINE_LINUX_DEFAULT are not taken for the
    // assignment. An empty value counts as a failure and leaves the file as it was.
    struct Case {
        std::string before, after;
        bool result;
    } cases[] = {
        {"GRUB_TIMEOUT=5\nGRUB_CMDLINE_LINUX=\"crashkernel=auto rhgb quiet\"\nGRUB_CMDLINE_LINUX_DEFAULT=\"x\"\n",
         "GRUB_TIMEOUT=5\nGRUB_CMDLINE_LINUX=\"crashkernel=512M rhgb quiet\"\nGRUB_CMDLINE_LINUX_DEFAULT=\"x\"\n",
         true},
        {"  GRUB_CMDLINE_LINUX=\"quiet\"\n", "  GRUB_CMDLINE_LINUX=\"crashkernel=512M quiet\"\n", true},
        {"export GRUB_CMDLINE_LINUX=quiet", "export GRUB_CMDLINE_LINUX=\"crashkernel=512M quiet\"\n", true},
        {"#GRUB_CMDLINE_LINUX=\"quiet\"\nGRUB_CMDLINE_LINUX=\"rhgb\"\n",
         "#GRUB_CMDLINE_LINUX=\"quiet\"\nGRUB_CMDLINE_LINUX=\"crashkernel=512M rhgb\"\n", true},
        {"GRUB_CMDLINE_LINUX=\"\"\n", "GRUB_CMDLINE_LINUX=\"\"\n", false},
        {"# mentions GRUB_CMDLINE_LINUX only\n", "# mentions GRUB_CMDLINE_LINUX only\n", false},
    };
    for (const auto& c : cases) {
        write(grub, c.before);
        Node node = {{"cmdline_config", "crashkernel=512M"}};
        const ReturnMessage r = CmdlineAdaptActor::run(node);
        EXPECT_EQ(r.result, c.result) << c.before;
        EXPECT_EQ(read_text(grub), c.after) << c.before;
        // The cases share one path, so after a failing case the backup on disk may still be the
        // one from an earlier success. It is therefore compared for successful cases alone.
        if (c.result) {
            EXPECT_EQ(read_text(grub.string() + ".Velantrimox-upgrade.bak"), c.before);
        }
    }
    // No assignment line to replace: a failure, never a success.
    EXPECT_FALSE(CmdlineAdaptActor::write_file_to_grub("\"quiet\""));
    Node no_config = base::json::Value::object();
    write(grub, "GRUB_CMDLINE_LINUX=\"quiet\"\n");
    // The missing key must raise before the file is rewritten, which the next check confirms.
    EXPECT_THROW(CmdlineAdaptActor::run(no_config), std::out_of_range);
    EXPECT_EQ(read_text(grub), "GRUB_CMDLINE_LINUX=\"quiet\"\n");
}

// The rewrite dies of SIGXFSZ while writing the new file: the old file is intact.
TEST(SceneRewrites, KilledHalfWayLeavesTheOldFile) {
    TempDir dir("killed");
    const auto grub = dir.path() / "grub";
    const auto fstab = dir.path() / "fstab";
    std::string padding;
    // The padding adds about 52 kB, so both size limits below fall well inside the data and not
    // near the start of a file.
    for (int i = 0; i < 2000; ++i)
        padding += "# comment line number " + std::to_string(i) + "\n";
    const std::string grub_before = padding + "GRUB_CMDLINE_LINUX=\"quiet\"\n";
    const std::string fstab_before = padding + "/dev/sdb1 /data xfs nobarrier 0 0\n";
    write(grub, grub_before);
    write(fstab, fstab_before);
    for (int which = 0; which < 2; ++which) {
        // The signal and the size limit must hit a child process, as they would otherwise end the
        // test program itself. The static paths set in the child do not change those of the
        // parent.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::signal(SIGXFSZ, SIG_DFL);
            // grub: the backup (the old size) fits, the new, longer file does not; fstab (whose
            // new table is shorter): the limit falls inside the backup copy.
            const rlim_t limit = which == 0 ? static_cast<rlim_t>(grub_before.size() + 2)
                                            : static_cast<rlim_t>(fstab_before.size() - 100);
            rlimit rl{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &rl);
            if (which == 0) {
                CmdlineAdaptActor::GRUB_FILE_NAME = grub.string();
                // The new value is 39 bytes longer than "quiet", while the limit leaves 2 bytes
                // above the old size, so the write of the new file crosses it.
                CmdlineAdaptActor::write_file_to_grub("\"quiet crashkernel=512M rd.lvm.lv=centos/root\"");
            } else {
                NobarrierAdaptActor::FSTAB_FILE_NAME = fstab.string();
                // Replacing "nobarrier" with "defaults" makes the table one byte shorter, so a
                // limit just above the old size would never be reached here.
                NobarrierAdaptActor::remove_nobarrier_in_fstab();
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A rewrite that returns in spite of the limit ends in _exit(0) and fails here, so the
        // comparisons below run only after a real kill.
        ASSERT_TRUE(WIFSIGNALED(status)) << which << " " << status;
        EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
        EXPECT_EQ(read_text(grub), grub_before);
        EXPECT_EQ(read_text(fstab), fstab_before);
    }
}

}  // namespace
}  // namespace vx::env_check
