// The pre-upgrade workflow base: fields from the entry's record, the check result loaded before
// anything is touched, the workspace emptied and made again (and refused when it is no place to
// remove), and run() over a workflow's actor list with one nine-key record, then the tree's
// completion record.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/tree_record.hpp"
#include "common/exception.hpp"
#include "support/files.hpp"
#include "upgrade/common/workspace_guard.hpp"
#include "upgrade/prior_uplift/workflow/upgrade_base.hpp"
#include "upgrade/upgrade_test_support.hpp"

namespace vx::upgrade::prior_uplift {
namespace {

namespace sfs = std::filesystem;
using Lines = std::vector<std::string>;
using test::TempDir;
using test::write_file;

// What the fake actors saw.
Lines g_made;
// Filled by First alone, so its size tells how often the first actor was made since the last
// clear. The copies share the pointer to the check result with the workflow's record.
std::vector<UpgradeActorArgs> g_records;
// What Second::run() returns. Actors are built inside run() from the record alone, so a test
// steers them through this global and has to set it before it calls run().
bool g_second_answers = true;

struct First : BaseUpgradeActor {
    explicit First(const UpgradeActorArgs& args) : BaseUpgradeActor(args) {
        g_made.push_back("first");
        g_records.push_back(args);
    }
    bool run() override { return true; }
};
struct Second : BaseUpgradeActor {
    explicit Second(const UpgradeActorArgs& args) : BaseUpgradeActor(args) { g_made.push_back("second"); }
    bool run() override { return g_second_answers; }
};
struct Third : BaseUpgradeActor {
    explicit Third(const UpgradeActorArgs& args) : BaseUpgradeActor(args) { g_made.push_back("third"); }
    bool run() override { return true; }
};

class Workflow : public UpgradeBase {
  public:
    Workflow(const UpgradeStageArgs& args, UpgradeBasePaths paths, bool into_tree)
        : UpgradeBase(args, std::move(paths)), into_tree_(into_tree) {
        // The base constructor just stores the entry's values; this call loads the check result
        // and remakes the workspace. Constructing a Workflow is therefore enough to raise the
        // errors the tests below expect, and run() isn't needed for them.
        global_variable_init();
    }
    std::vector<UpgradeStep> actors() const override {
        return {upgrade_step<First>, upgrade_step<Second>, upgrade_step<Third>};
    }
    // Read when the record is built, not when the workflow is constructed. Both fields start empty
    // and get their values from global_variable_init(), so an earlier call would give an empty
    // path.
    std::string actor_sync_files_dir() const override { return into_tree_ ? target_os_dir : sync_files_dir; }

  private:
    bool into_tree_;
};

struct Stage {
    // Has to stay the first member: the paths below are built from it, and members are initialised
    // in declaration order.
    TempDir dir{"vx-upgrade-base"};
    std::string workspace = dir.file("ws");
    std::string check = dir.file("check.json");
    // Both the configuration and the mount table are files in the temporary folder, so the outcome
    // doesn't depend on the mounts or settings of the machine that runs the test.
    UpgradeBasePaths paths{dir.file("pev.conf"), dir.file("mountinfo")};

    Stage() {
        write_file(check, R"({"result": "success", "dest_pkg_url": {}})");
        write_conf(workspace);
        // Just the root mount, so no folder under the temporary one counts as a mount point until
        // a test adds a line.
        write_file(paths.mountinfo, "22 1 0:21 / / rw - ext4 /dev/sda1 rw\n");
    }
    // Rewrites the whole file, so a test can call it again and the next Workflow takes the new
    // workspace. The store path stays the same, which lets a test point the workspace at the store
    // itself. The member named workspace isn't changed.
    void write_conf(const std::string& ws) const {
        write_file(paths.pev_conf, "[workspace]\nworkspace = " + ws +
                                       "\ntarget_os_name = Tessarion\n[backup]\nstore_path = " + dir.file("store") +
                                       "\n");
    }
    UpgradeStageArgs args() const { return {check, dir.file("deps.txt"), "SUSE11"}; }
};

TEST(UpgradeBase, FieldsFromTheEntrysRecordTouchNothing) {
    // Inherits the constructors and never calls global_variable_init(), so what the checks see is
    // the state the base constructor leaves behind.
    struct Bare : UpgradeBase {
        using UpgradeBase::UpgradeBase;
        std::vector<UpgradeStep> actors() const override { return {}; }
        std::string actor_sync_files_dir() const override { return {}; }
    };
    const Bare bare(UpgradeStageArgs{});
    EXPECT_EQ(bare.check_result_path, std::nullopt);
    EXPECT_EQ(bare.rpm_dep_path, std::nullopt);
    EXPECT_EQ(bare.src_os_type, "");
    EXPECT_EQ(bare.workspace, "");
    EXPECT_EQ(bare.rpm_dir, "");
    // The pointer can be dereferenced before any check result is loaded: it holds an empty object,
    // not null.
    EXPECT_EQ(*bare.probe_outcome_record, base::json::Value::object());
}

TEST(UpgradeBase, WorkspaceRemadeWithItsWorkingFolders) {
    Stage s;
    // Under 022 a folder made with 0777 would come out as 0755, while 0750 loses no bits. The
    // modes checked below therefore come from the code under test and not from the umask of the
    // shell.
    test::Umask umask(022);
    sfs::create_directories(s.dir / "ws/old/deep");
    // The pev-upgrade folder marks ws as an earlier workspace that may be emptied. Without it the
    // old files would lead to a refusal, as the loop further down shows.
    sfs::create_directories(s.dir / "ws/pev-upgrade/rpms");
    write_file(s.dir / "ws/old/deep/file", "old");
    write_file(s.dir / "ws/pev-upgrade/rpms/a.rpm", "rpm");
    // A completion record left by an earlier run. It has to go with the old content, or a
    // half-built tree would pass for a finished one.
    write_file(s.dir / "ws/.pre-upgrade-complete", "pre-upgrade-complete 1\n");
    const Workflow workflow(s.args(), s.paths, false);
    EXPECT_FALSE(base::tree_record::present(s.workspace));
    // sync_files and download_url.txt are absent here although their paths are set below:
    // construction names them but creates just these two folders.
    EXPECT_EQ(test::tree(s.dir / "ws"), (Lines{"pev-upgrade", "pev-upgrade/rpms"}));
    EXPECT_EQ(test::mode_of(s.dir / "ws") & 07777, 0750u);
    EXPECT_EQ(test::mode_of(s.dir / "ws/pev-upgrade") & 07777, 0750u);
    EXPECT_EQ(test::mode_of(s.dir / "ws/pev-upgrade/rpms") & 07777, 0750u);
    EXPECT_EQ(workflow.workspace, s.workspace);
    EXPECT_EQ(workflow.target_os_dir, s.workspace);
    EXPECT_EQ(workflow.workspace_in_target_os, s.workspace + "/pev-upgrade");
    EXPECT_EQ(workflow.sync_files_dir, s.workspace + "/pev-upgrade/sync_files");
    EXPECT_EQ(workflow.rpm_dir, s.workspace + "/pev-upgrade/rpms");
    EXPECT_EQ(workflow.download_url_path, s.workspace + "/pev-upgrade/download_url.txt");
    EXPECT_EQ(workflow.probe_outcome_record->at("result"), "success");
    // Content that is no earlier workspace (a plain file in its place, files without pev-upgrade)
    // is refused and kept; a workspace not there yet is made.
    for (const char* foreign : {"ws", "ws/notes"}) {
        sfs::remove_all(s.dir / "ws");
        // For "ws" the parent is the temporary folder, which already exists, and the call does
        // nothing; for "ws/notes" it makes ws, without a pev-upgrade inside.
        sfs::create_directories((s.dir / foreign).parent_path());
        write_file(s.dir / foreign, "file");
        EXPECT_THROW(Workflow(s.args(), s.paths, false), WorkspaceError) << foreign;
        EXPECT_TRUE(sfs::is_regular_file(s.dir / foreign)) << foreign;
    }
    sfs::remove_all(s.dir / "ws");
    Workflow(s.args(), s.paths, false);
    EXPECT_EQ(test::tree(s.dir / "ws"), (Lines{"pev-upgrade", "pev-upgrade/rpms"}));
}

TEST(UpgradeBase, CheckResultFirstNothingTouchedWhenItFails) {
    Stage s;
    // With pev-upgrade present this workspace may be emptied, so the file keep survives solely
    // because the check result is loaded first and fails.
    sfs::create_directories(s.dir / "ws/pev-upgrade");
    write_file(s.dir / "ws/keep", "keep");
    UpgradeStageArgs missing = s.args();
    missing.check_result_path = s.dir.file("absent.json");
    EXPECT_THROW(Workflow(missing, s.paths, false), base::fs::OsError);
    write_file(s.check, "{not json");
    EXPECT_THROW(Workflow(s.args(), s.paths, false), common::BaseCustomException);
    UpgradeStageArgs unnamed = s.args();
    // An unset path is a different error from a path that can't be opened: std::invalid_argument
    // here, OsError for the absent file above.
    unnamed.check_result_path.reset();
    EXPECT_THROW(Workflow(unnamed, s.paths, false), std::invalid_argument);
    EXPECT_EQ(test::tree(s.dir / "ws"), (Lines{"keep", "pev-upgrade"}));
    // A result that is no object is kept as it is.
    write_file(s.check, "[1, 2]");
    // This construction succeeds and empties the workspace, so it has to come after the check that
    // keep is still there.
    const Workflow workflow(s.args(), s.paths, false);
    EXPECT_EQ(*workflow.probe_outcome_record, base::json::loads("[1, 2]"));
}

TEST(UpgradeBase, RefusedWorkspacesFailNamedAndUntouched) {
    Stage s;
    sfs::create_directories(s.dir / "store/sub");
    write_file(s.dir / "store/kept", "kept");
    sfs::create_directories(s.dir / "data/mnt");
    write_file(s.dir / "data/file", "file");
    // Adds a mount point at data/mnt, one level below the data folder, so that emptying data would
    // reach into another file system.
    write_file(s.paths.mountinfo, "22 1 0:21 / / rw - ext4 /dev/sda1 rw\n30 22 0:30 / " + s.dir.file("data/mnt") +
                                      " rw - tmpfs tmpfs rw\n");
    sfs::create_directory_symlink(s.dir / "data", s.dir / "link");
    // Taken after all folders and the link are made. Later write_conf calls replace the text of an
    // existing file, which leaves this list of names unchanged.
    const Lines before = test::tree(s.dir.path());
    // In order: the backup store, a folder inside it, the folder that holds it, a folder with a
    // mount below it, a link to that folder, a system folder and the root.
    for (const std::string& ws : Lines{s.dir.file("store"), s.dir.file("store/sub"), s.dir.str(), s.dir.file("data"),
                                       s.dir.file("link"), std::string("/usr"), std::string("/")}) {
        s.write_conf(ws);
        try {
            Workflow(s.args(), s.paths, false);
            ADD_FAILURE() << ws << " was not refused";
        } catch (const WorkspaceError& e) {
            // rfind with start position 0 can match just at the beginning, so this is a prefix
            // test. The message has to name the workspace as configured: for the link it gives the
            // link's path, not that of data.
            EXPECT_EQ(std::string(e.what()).rfind("the workspace " + ws + " is refused, ", 0), 0u) << e.what();
        }
        EXPECT_EQ(test::tree(s.dir.path()), before) << ws;
    }
    // A workspace that the configuration does not name: refused before anything is made.
    s.write_conf("relative");
    EXPECT_THROW(Workflow(s.args(), s.paths, false), WorkspaceError);
    EXPECT_EQ(test::tree(s.dir.path()), before);
}

TEST(UpgradeBase, RunMakesEachActorFromOneRecordUntilOneFails) {
    Stage s;
    struct Case {
        bool second_answers;
        bool into_tree;
        bool ok;
        Lines made;
    };
    for (const Case& c :
         {Case{true, false, true, {"first", "second", "third"}}, Case{false, true, false, {"first", "second"}}}) {
        // The actors write to globals, so each case starts by clearing what the previous one left.
        g_made.clear();
        g_records.clear();
        g_second_answers = c.second_answers;
        // In the second case ws still holds the first case's completed tree. Remaking it drops the
        // completion record, and the later check that no record is present relies on that.
        Workflow workflow(s.args(), s.paths, c.into_tree);
        testing::StageLogCapture capture;
        EXPECT_EQ(workflow.run(), c.ok);
        EXPECT_EQ(g_made, c.made);
        // An actor that answers false makes run() return false without an error line of its own;
        // the stage entry logs the failure.
        EXPECT_EQ(capture.messages("ERROR"), Lines{});
        // The tree's completion record comes after the last actor, and only then.
        EXPECT_EQ(base::tree_record::present(s.workspace), c.ok);
        if (c.ok) {
            // The newlines on both sides make this match a whole line, so a longer source name or
            // another key ending in "source" wouldn't pass.
            EXPECT_NE(base::fs::read_file(s.workspace + "/.pre-upgrade-complete").find("\nsource=SUSE11\n"),
                      std::string::npos);
        }
        // Has to be an ASSERT, because front() on an empty vector is undefined behaviour.
        ASSERT_EQ(g_records.size(), 1u);
        const UpgradeActorArgs& r = g_records.front();
        EXPECT_EQ(r.workspace, s.workspace);
        EXPECT_EQ(r.target_os_dir, s.workspace);
        EXPECT_EQ(r.sync_files_dir, c.into_tree ? s.workspace : s.workspace + "/pev-upgrade/sync_files");
        EXPECT_EQ(r.rpm_dir, s.workspace + "/pev-upgrade/rpms");
        EXPECT_EQ(r.download_url_path, s.workspace + "/pev-upgrade/download_url.txt");
        EXPECT_EQ(r.check_result_path, s.check);
        EXPECT_EQ(r.rpm_dep_path, s.dir.file("deps.txt"));
        EXPECT_EQ(r.src_os_type, "SUSE11");
        // Compares addresses, not contents: the actors get the workflow's own check result object,
        // not a copy of it.
        EXPECT_EQ(r.probe_outcome_record.get(), workflow.probe_outcome_record.get());
    }
}

}  // namespace
}  // namespace vx::upgrade::prior_uplift
