// The yum repository switcher at its real places (/etc/yum.repos.d and the backup folder under
// /opt/Velantrimox-upgrade) on a sample repository folder, with the fake yum of
// repo_switch_sandbox_test.sh: a switch and its restore, and switches that fail in the middle
// (the cache rebuild or the cache clean), after which the folder is as it was, entry for entry
// (names, kinds, modes, owners, times, contents and link targets). Runs only inside the
// sandbox; elsewhere it skips.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "uplift_probe/download/download_paths.hpp"
#include "uplift_probe/download/upgrade_repo_config.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"

namespace vx::probe::download {
namespace {

namespace stdfs = std::filesystem;
using probe::testing::LogCapture;
using probe::testing::read_text;
using probe::testing::write_text;

const stdfs::path kRepoDir = "/etc/yum.repos.d";
const stdfs::path kCalls = "/tmp/yum-calls";
const stdfs::path kFail = "/tmp/yum-fail";

// One line per entry below `root` (not following links): the relative name, its kind, mode,
// owner, modification time and content or link target; sorted.
std::vector<std::string> snapshot(const stdfs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(root)) {
        struct stat st {};
        EXPECT_EQ(::lstat(e.path().c_str(), &st), 0) << e.path();
        std::string line = stdfs::relative(e.path(), root).string() + " mode " + std::to_string(st.st_mode) +
                           " owner " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " mtime " +
                           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISLNK(st.st_mode))
            line += " -> " + stdfs::read_symlink(e.path()).string();
        else if (S_ISREG(st.st_mode))
            line += " = " + read_text(e.path());
        out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> names_in(const stdfs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> yum_calls() {
    return stdfs::exists(kCalls) ? base::text::splitlines(read_text(kCalls)) : std::vector<std::string>{};
}

void set_times(const stdfs::path& path, long seconds) {
    const struct timespec times[2] = {{seconds, 250}, {seconds, 250}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class RepoSwitchSandbox : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("VX_SANDBOX") == nullptr || std::getenv("VX_REPO_SWITCH_SANDBOX") == nullptr)
            GTEST_SKIP() << "runs inside the sandbox only (repo_switch_sandbox_test.sh)";
        // The host's repository definitions: files of several modes and owners, a name with a
        // blank, a hidden file, a link and a folder of disabled definitions.
        stdfs::remove_all(kRepoDir);
        stdfs::remove_all(UPGRADE_REPO_BACKUP_DIR);
        stdfs::remove(kCalls);
        stdfs::remove(kFail);
        write_text(kRepoDir / "CentOS-Base.repo",
                   "[base]\nname=CentOS-7 - Base\nbaseurl=http://mirror.centos.org/centos/7/os/$basearch/\n");
        write_text(kRepoDir / "epel.repo", "[epel]\nname=EPEL 7\nenabled=1\n");
        write_text(kRepoDir / "local mirror.repo", "[local]\nbaseurl=file:///srv/mirror\n");
        write_text(kRepoDir / ".keep", "");
        write_text(kRepoDir / "disabled" / "old.repo", "[old]\nenabled=0\n");
        stdfs::create_symlink("CentOS-Base.repo", kRepoDir / "mirror.repo");
        ::chmod((kRepoDir / "epel.repo").c_str(), 0600);
        ::chmod((kRepoDir / "disabled").c_str(), 0700);
        ASSERT_EQ(::lchown((kRepoDir / "local mirror.repo").c_str(), 1000, 1000), 0);
        for (const char* name : {"CentOS-Base.repo", "epel.repo", "local mirror.repo", ".keep", "disabled/old.repo",
                                 "disabled", "mirror.repo"})
            set_times(kRepoDir / name, 1500000000);
        write_text("/tmp/upgrade/tessarion.repo", "[tessarion]\nbaseurl=http://127.0.0.1/tessarion/\n");
        before_ = snapshot(kRepoDir);
    }
    static void fail(const std::string& sub_command) { write_text(kFail, sub_command + "\n"); }

    std::vector<std::string> before_;
};

TEST_F(RepoSwitchSandbox, SwitchAndRestoreLeaveTheFolderAsItWas) {
    UpgradeRepoConfig switcher("/tmp/upgrade/tessarion.repo");
    LogCapture log;
    ASSERT_TRUE(switcher.repo_pre_config());
    // Switched: the upgrade file alone, the host's entries intact in the backup folder, and yum
    // ran while the switch was in force (its warning on the error stream does not count).
    EXPECT_EQ(names_in(kRepoDir), std::vector<std::string>{"tessarion.repo"});
    EXPECT_EQ(read_text(kRepoDir / "tessarion.repo"), "[tessarion]\nbaseurl=http://127.0.0.1/tessarion/\n");
    EXPECT_EQ(snapshot(UPGRADE_REPO_BACKUP_DIR), before_);
    EXPECT_EQ(yum_calls(), (std::vector<std::string>{"clean all :: tessarion.repo ", "makecache :: tessarion.repo "}));
    EXPECT_TRUE(log.messages("ERROR").empty());

    ASSERT_TRUE(switcher.repo_post_config());
    EXPECT_EQ(snapshot(kRepoDir), before_);
    EXPECT_FALSE(stdfs::exists(UPGRADE_REPO_BACKUP_DIR));
    const std::vector<std::string> calls = yum_calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2], "clean all :: .keep CentOS-Base.repo disabled epel.repo local mirror.repo mirror.repo ");
    EXPECT_TRUE(log.messages("ERROR").empty());
}

TEST_F(RepoSwitchSandbox, RebuildFailingInTheMiddleLeavesTheFolderAsItWas) {
    fail("makecache");
    UpgradeRepoConfig switcher("/tmp/upgrade/tessarion.repo");
    LogCapture log;
    EXPECT_FALSE(switcher.repo_pre_config());
    EXPECT_EQ(snapshot(kRepoDir), before_);
    EXPECT_FALSE(stdfs::exists(UPGRADE_REPO_BACKUP_DIR));
    // yum ran on the switched folder: the clean, then the three rebuild tries.
    EXPECT_EQ(yum_calls(), (std::vector<std::string>{"clean all :: tessarion.repo ", "makecache :: tessarion.repo ",
                                                     "makecache :: tessarion.repo ", "makecache :: tessarion.repo "}));
    const std::vector<std::string> errors = log.messages("ERROR");
    for (const char* line :
         {"The first execution of the yum makecache cmd failed", "The second execution of the yum makecache cmd failed",
          "The third execution of the yum makecache cmd failed", "yum makecache cmd execute failed"})
        EXPECT_NE(std::find(errors.begin(), errors.end(), line), errors.end()) << line;
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "fail to cp upgrade repo file");
}

TEST_F(RepoSwitchSandbox, CleanFailingWithAnUpgradeFileOfAHostNameLeavesTheFolderAsItWas) {
    // The upgrade file has the name of one of the host's files: the host's own comes back.
    write_text("/tmp/upgrade2/CentOS-Base.repo", "[tessarion]\n");
    fail("clean");
    UpgradeRepoConfig switcher("/tmp/upgrade2/CentOS-Base.repo");
    LogCapture log;
    EXPECT_FALSE(switcher.repo_pre_config());
    EXPECT_EQ(snapshot(kRepoDir), before_);
    EXPECT_FALSE(stdfs::exists(UPGRADE_REPO_BACKUP_DIR));
    EXPECT_EQ(yum_calls(), std::vector<std::string>{"clean all :: CentOS-Base.repo "});
    const std::vector<std::string> errors = log.messages("ERROR");
    EXPECT_NE(std::find(errors.begin(), errors.end(), "yum clean all cmd execute failed"), errors.end());
}

TEST_F(RepoSwitchSandbox, RestoreWithAFailingRebuildStillPutsTheFolderBack) {
    UpgradeRepoConfig switcher("/tmp/upgrade/tessarion.repo");
    ASSERT_TRUE(switcher.repo_pre_config());
    fail("makecache");
    LogCapture log;
    EXPECT_FALSE(switcher.repo_post_config());
    EXPECT_EQ(snapshot(kRepoDir), before_);
    EXPECT_FALSE(stdfs::exists(UPGRADE_REPO_BACKUP_DIR));
    const std::vector<std::string> errors = log.messages("ERROR");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "yum makecache cmd execute failed");
}

}  // namespace
}  // namespace vx::probe::download
