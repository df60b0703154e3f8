// The repository switcher on a sample repository folder with a fake yum on PATH, and the
// download runner's success rule.

#include "uplift_probe/download/upgrade_repo_config.hpp"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "uplift_probe/download/download_command.hpp"
#include "uplift_probe/download/folder_mover.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"

namespace vx::probe::download {
namespace {

namespace stdfs = std::filesystem;
using probe::testing::TempDir;
using probe::testing::tree;
using probe::testing::write_text;

// PATH with a fake yum in front for the lifetime of the object.
class FakeYum {
  public:
    // The old PATH stays behind the fake folder, so other programs such as mv are still found. It
    // is kept in old_ for the destructor to restore.
    FakeYum(const stdfs::path& dir, const std::string& script) : old_(std::getenv("PATH")) {
        write_text(dir / "yum", "#!/bin/sh\n" + script + "\n");
        // Without the execute permission the lookup along PATH would pass over this script and
        // might run a real yum.
        stdfs::permissions(dir / "yum", stdfs::perms::owner_all);
        ::setenv("PATH", (dir.string() + ":" + old_).c_str(), 1);
    }
    ~FakeYum() { ::setenv("PATH", old_.c_str(), 1); }

  private:
    std::string old_;
};

// Each test starts from the same small repository folder and compares the whole tree with the
// snapshot before_, so a lost, added or changed entry shows up without being named.
class RepoSwitchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder has one of each kind the switch must carry: plain files, a hidden file and a
        // subfolder. up.repo also exists under the same name as the new file but with other
        // content, so a restore that mixed them up would be seen.
        write_text(dir_ / "repos" / "base.repo", "[base]\n");
        write_text(dir_ / "repos" / "up.repo", "[host-up]\n");
        write_text(dir_ / "repos" / ".hidden", "h");
        stdfs::create_directories(dir_ / "repos" / "sub");
        write_text(dir_ / "new" / "up.repo", "[upgrade]\n");
        // The snapshot has to be taken after the last write into repos, or the comparisons would
        // fail on the set-up itself.
        before_ = tree(dir_ / "repos");
    }
    UpgradeRepoConfig make() {
        return UpgradeRepoConfig((dir_ / "new" / "up.repo").string(), (dir_ / "repos").string() + "/",
                                 (dir_ / "work" / "upgrade_repo_backup").string());
    }
    TempDir dir_;
    decltype(tree(stdfs::path())) before_;
};

TEST_F(RepoSwitchTest, SwitchAndRestore) {
    FakeYum yum(dir_ / "bin", "exit 0");
    UpgradeRepoConfig c = make();
    ASSERT_TRUE(c.repo_pre_config());
    EXPECT_EQ(probe::testing::read_text(dir_ / "repos" / "up.repo"), "[upgrade]\n");
    // Only the new file may be left: the hidden file and the subfolder are set aside too, not just
    // the .repo files.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_ / "repos"), stdfs::directory_iterator()), 1);
    ASSERT_TRUE(c.repo_post_config());
    EXPECT_EQ(tree(dir_ / "repos"), before_);
    EXPECT_FALSE(stdfs::exists(dir_ / "work" / "upgrade_repo_backup"));
}

TEST_F(RepoSwitchTest, FailingYumPutsTheFolderBack) {
    // The first script fails on any yum call. The second fails on makecache alone, so the undoing
    // is also tested after other yum calls have succeeded.
    for (const std::string script : {"exit 1", "[ \"$1\" = makecache ] && exit 1; exit 0"}) {
        SCOPED_TRACE(script);
        FakeYum yum(dir_ / "bin", script);
        UpgradeRepoConfig c = make();
        EXPECT_FALSE(c.repo_pre_config());
        EXPECT_EQ(tree(dir_ / "repos"), before_);
        // The backup folder must be gone as well, since a leftover with files in it would make the
        // next switch refuse.
        EXPECT_FALSE(stdfs::exists(dir_ / "work" / "upgrade_repo_backup"));
    }
}

TEST_F(RepoSwitchTest, NonEmptyBackupIsRefused) {
    FakeYum yum(dir_ / "bin", "exit 0");
    // These files may be the only copy left by an earlier switch, so the new one must neither
    // overwrite them nor mix its own with them.
    write_text(dir_ / "work" / "upgrade_repo_backup" / "old.repo", "[old]\n");
    UpgradeRepoConfig c = make();
    EXPECT_FALSE(c.repo_pre_config());
    EXPECT_EQ(tree(dir_ / "repos"), before_);
    EXPECT_EQ(probe::testing::read_text(dir_ / "work" / "upgrade_repo_backup" / "old.repo"), "[old]\n");
}

TEST_F(RepoSwitchTest, FailedMoveIsUndone) {
    // A folder of the same name that is not empty makes mv refuse that entry.
    write_text(dir_ / "dest" / "sub" / "x", "x");
    // Entries moved before the refused one have to come back, so the source folder ends up as it
    // was.
    EXPECT_FALSE(mv_files((dir_ / "repos").string(), (dir_ / "dest").string()));
    EXPECT_EQ(tree(dir_ / "repos"), before_);
}

TEST(DownloadCommand, SuccessIsExitStatusZero) {
    struct Case {
        std::string script;
        int code;
    };
    // Output on standard error does not make a command fail and silence does not make it succeed;
    // only the exit status counts.
    for (const Case& c : std::vector<Case>{{"echo out", Command::SUCCESS_CODE},
                                           {"echo warn >&2; echo out", Command::SUCCESS_CODE},
                                           {"exit 1", Command::ERROR_CODE},
                                           {"echo bad >&2; exit 2", Command::ERROR_CODE}}) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(Command::run_single_cmd({"sh", "-c", c.script}, 30).first, c.code);
    }
    EXPECT_EQ(Command::run_single_cmd({"sh", "-c", "echo out"}, 30).second, "out\n");
    EXPECT_EQ(Command::run_single_cmd({"/nonexistent/prog"}).first, Command::ERROR_CODE);
    // A program that cannot be started and one cut off by its time limit both give the error code,
    // not an exception. After the limit of 0.2 seconds the output is empty.
    EXPECT_EQ(Command::run_single_cmd({"sleep", "5"}, 0.2), std::make_pair(Command::ERROR_CODE, std::string()));
}

}  // namespace
}  // namespace vx::probe::download

namespace vx::probe::download {
namespace {

// The switch with its backup folder inside the repository folder (the repository check's).
TEST(RepoSwitchInside, SetsVisibleEntriesAsideAndKeepsWhatCannotGoBack) {
    TempDir dir;
    const stdfs::path repos = dir / "repos";
    write_text(repos / "a.repo", "a");
    write_text(repos / "b.repo", "b");
    write_text(repos / ".hidden", "h");
    // The backup folder lies inside the folder being emptied, so the switch has to leave it out of
    // what it moves.
    RepoSwitch repo_switch(repos.string() + "/", (repos / "7-h-migrate-backup").string(),
                           RepoSwitch::Placement::inside);
    ASSERT_TRUE(repo_switch.set_aside());
    EXPECT_EQ(repo_switch.moved(), (std::vector<std::string>{"a.repo", "b.repo"}));
    EXPECT_TRUE(stdfs::exists(repos / ".hidden"));
    EXPECT_TRUE(stdfs::exists(repos / "7-h-migrate-backup" / "a.repo"));
    // The mask drops bits beyond the nine permission bits before comparing. The backup is open to
    // its owner only.
    EXPECT_EQ((stdfs::status(repos / "7-h-migrate-backup").permissions() & stdfs::perms::all), stdfs::perms::owner_all);

    // A name taken again while the switch lasted keeps its entry in the backup folder, which stays.
    write_text(repos / "b.repo", "new");
    EXPECT_FALSE(repo_switch.put_back());
    // moved() shrinks to what is still aside: a.repo went back, while b.repo could not without
    // overwriting the newer file. One such entry makes put_back() return false but does not stop
    // the others.
    EXPECT_EQ(repo_switch.moved(), std::vector<std::string>{"b.repo"});
    repo_switch.remove_backup();
    EXPECT_TRUE(stdfs::exists(repos / "7-h-migrate-backup" / "b.repo"));
    EXPECT_TRUE(stdfs::exists(repos / "a.repo"));

    // A switch started over that folder is refused before anything moves.
    RepoSwitch again(repos.string() + "/", (repos / "7-h-migrate-backup").string(), RepoSwitch::Placement::inside);
    // b.repo still sits in the backup folder, which is enough to refuse. Here the refusal is an
    // exception, not a false return.
    EXPECT_THROW(again.set_aside(), std::runtime_error);
    EXPECT_TRUE(stdfs::exists(repos / "a.repo"));
}

}  // namespace
}  // namespace vx::probe::download
