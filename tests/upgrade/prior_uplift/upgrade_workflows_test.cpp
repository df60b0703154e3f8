// The pre-upgrade stage entry and its four workflows: the workflow of each source type with its
// actors in order and the record's sync_files_dir; the entry's refusal of other types before
// anything is read, its record for the workflow and its one failure line.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/exception.hpp"
#include "support/files.hpp"
#include "upgrade/prior_uplift/build_revert_earlyimg_agent.hpp"
#include "upgrade/prior_uplift/build_tiny_system_agent.hpp"
#include "upgrade/prior_uplift/deploy_system_agent.hpp"
#include "upgrade/prior_uplift/fetch_pkgfile_agent.hpp"
#include "upgrade/prior_uplift/goal_system_probe_agent.hpp"
#include "upgrade/prior_uplift/keep_named_bundle_agent.hpp"
#include "upgrade/prior_uplift/mirror_docs_non_within_some_pkgfile_agent.hpp"
#include "upgrade/prior_uplift/mirror_pkgfile_setting_agent.hpp"
#include "upgrade/prior_uplift/safekeep_pkgfile_docs_agent.hpp"
#include "upgrade/prior_uplift/workflow/upgrade_workflows.hpp"
#include "upgrade/prior_uplift/workflow/workflow_entrance.hpp"
#include "upgrade/upgrade_test_support.hpp"

namespace vx::upgrade::prior_uplift {
namespace {

namespace sfs = std::filesystem;
using Lines = std::vector<std::string>;
using Steps = std::vector<UpgradeStep>;

// A stage configuration and check result below a temporary folder.
struct Stage {
    // Declared first because the paths below are built from it during initialisation.
    test::TempDir dir{"vx-upgrade-workflows"};
    std::string workspace = (dir / "ws").string();
    std::string check = (dir / "check.json").string();
    UpgradeBasePaths paths{(dir / "pev.conf").string(), (dir / "mountinfo").string()};

    Stage() {
        // There is no job_id here. Constructing a workflow accepts that, but WorkflowEntrance
        // refuses such a result, so tests that go through the entrance write their own file with a
        // job_id.
        test::write_file(check, R"({"summary": {"result": "success"}})");
        test::write_file(paths.pev_conf, "[workspace]\nworkspace = " + workspace +
                                             "\n[backup]\nstore_path = " + (dir / "store").string() + "\n");
        test::write_file(paths.mountinfo, "22 1 0:21 / / rw - ext4 /dev/sda1 rw\n");
    }
    // The dependency list is never created. The workflows here are constructed and not run, and
    // the tests just expect the path back unchanged in the record.
    UpgradeStageArgs args(const std::string& type) const { return {check, "deps.txt", type}; }
};

// Gives the constructors of the four workflow types one common signature, so that a table row can
// hold each of them as a plain function pointer.
template <class Workflow>
std::unique_ptr<UpgradeBase> make(const UpgradeStageArgs& args, const UpgradeBasePaths& paths) {
    return std::make_unique<Workflow>(args, paths);
}

TEST(UpgradeWorkflows, EachSourceTypeHasItsActorsAndSyncFolder) {
    // Shared by SUSE11 and CENTOS6, which have the same steps. It holds neither CreateMiniOsActor
    // nor InstallOsActor, the two steps that OTHERS and UBUNTU have in common beyond this list.
    const Steps legacy{upgrade_step<TargetOsCheckActor>,
                       upgrade_step<BackupRpmFilesActor>,
                       upgrade_step<CreateRollbackInitrdActor>,
                       upgrade_step<DownloadRpmActor>,
                       upgrade_step<ReserveSpecifiedPackageActor>,
                       upgrade_step<RsyncFilesNotInAnyRPMActor>,
                       upgrade_step<SyncRpmConfigActor>};
    struct Case {
        std::string type;
        std::unique_ptr<UpgradeBase> (*make)(const UpgradeStageArgs&, const UpgradeBasePaths&);
        Steps steps;
        // True where the record's sync_files_dir is the workspace itself; false where it is the
        // sync_files folder under pev-upgrade. In this table it is true for exactly the types that
        // run InstallOsActor.
        bool into_tree;
    };
    const std::vector<Case> cases{
        {"OTHERS",
         make<UpgradeForOthers>,
         {upgrade_step<TargetOsCheckActor>, upgrade_step<BackupRpmFilesActor>, upgrade_step<DownloadRpmActor>,
          upgrade_step<ReserveSpecifiedPackageActor>, upgrade_step<CreateMiniOsActor>, upgrade_step<InstallOsActor>,
          upgrade_step<RsyncFilesNotInAnyRPMActor>, upgrade_step<SyncRpmConfigActor>},
         true},
        {"SUSE11", make<UpgradeForSuse11>, legacy, false},
        {"CENTOS6", make<UpgradeForCentos6>, legacy, false},
        {"UBUNTU",
         make<UpgradeForUbuntu>,
         {upgrade_step<BackupRpmFilesActor>, upgrade_step<DownloadRpmActor>, upgrade_step<CreateMiniOsActor>,
          upgrade_step<InstallOsActor>, upgrade_step<ReserveSpecifiedPackageActor>, upgrade_step<SyncRpmConfigActor>},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Stage s;
        sfs::create_directories(s.dir / "ws/old-tree/etc");
        // Needed for the construction below to succeed: a workspace with files but no pev-upgrade
        // folder is refused rather than emptied.
        sfs::create_directories(s.dir / "ws/pev-upgrade");
        test::write_file(s.dir / "ws/old-tree/etc/marker", "earlier");
        const auto workflow = c.make(s.args(c.type), s.paths);
        // The order counts as well as the set. OTHERS, for example, has
        // ReserveSpecifiedPackageActor before CreateMiniOsActor, while UBUNTU has it after
        // InstallOsActor.
        EXPECT_EQ(workflow->actors(), c.steps);
        // Constructed: the check result read, the workspace made again with its two folders only.
        EXPECT_EQ(test::tree(s.dir / "ws"), (Lines{"pev-upgrade", "pev-upgrade/rpms"}));
        EXPECT_EQ(workflow->probe_outcome_record->at("summary").at("result"), "success");
        // Builds the record without running an actor, so the paths can be checked although the
        // steps would work on a real system.
        const UpgradeActorArgs record = workflow->actor_args();
        EXPECT_EQ(record.sync_files_dir, c.into_tree ? s.workspace : s.workspace + "/pev-upgrade/sync_files");
        EXPECT_EQ(record.target_os_dir, s.workspace);
        EXPECT_EQ(record.src_os_type, c.type);
        EXPECT_EQ(record.rpm_dep_path, "deps.txt");
    }
}

TEST(UpgradeWorkflows, AMissingCheckResultLeavesTheWorkspace) {
    Stage s;
    sfs::create_directories(s.dir / "ws");
    test::write_file(s.dir / "ws/keep", "keep");
    UpgradeStageArgs args = s.args("OTHERS");
    // Nothing creates this file, so loading the check result fails while the workspace is still as
    // the test left it.
    args.check_result_path = (s.dir / "absent.json").string();
    EXPECT_ANY_THROW(UpgradeForOthers(args, s.paths));
    EXPECT_EQ(test::tree(s.dir / "ws"), Lines{"keep"});
}

// A check result that is no JSON (the requirement list given in its place, the two files swapped)
// is named with the order of the stage's arguments before the workspace is touched.
TEST(UpgradeWorkflows, AFileThatIsNoCheckResultIsNamedAndLeavesTheWorkspace) {
    // Appended to both expected messages. It tells the user the argument order, since swapped
    // files are the likely cause of a check result that doesn't parse.
    const std::string order = "; pre-upgrade takes CHECK_RESULT RPM_DEP SRC_OS_TYPE, in this order";
    Stage s;
    sfs::create_directories(s.dir / "ws");
    test::write_file(s.dir / "ws/keep", "keep");
    const std::string deps = (s.dir / "rpm_dep-job.txt").string();
    const std::string cut = (s.dir / "cut.json").string();
    test::write_file(deps, "bash\nglibc\n");
    // Cut off after 12 characters: the brace, nine for the quoted key, the colon and the space.
    // The parser misses a value at offset 12, which counted from one is column 13. The dependency
    // list already fails at its first letter, so it gives column 1 and char 0.
    test::write_file(cut, "{\"summary\": ");
    const std::vector<std::pair<std::string, std::string>> cases{
        {deps, "check result " + deps + " is not valid JSON: Expecting value: line 1 column 1 (char 0)" + order},
        {cut, "check result " + cut + " is not valid JSON: Expecting value: line 1 column 13 (char 12)" + order},
    };
    for (const auto& [file, message] : cases) {
        UpgradeStageArgs args = s.args("OTHERS");
        args.check_result_path = file;
        // The valid check result goes in the dependency list's place, which makes the first case a
        // true swap of the two files. The message still names the file given as the check result.
        args.rpm_dep_path = s.check;
        try {
            UpgradeForOthers workflow(args, s.paths);
            ADD_FAILURE() << "no error for " << file;
        } catch (const common::BaseCustomException& e) {
            // Compares the full text, so a change to the parser's wording or to the position it
            // reports shows up here too.
            EXPECT_EQ(e.message(), message);
        }
        EXPECT_EQ(test::tree(s.dir / "ws"), Lines{"keep"});
    }
}

// A workflow that touches nothing and answers as told.
struct Answering : UpgradeBase {
    // Passes the values on to the base without calling global_variable_init(), so no check result
    // is loaded and no workspace is remade, whatever paths the arguments hold.
    Answering(const UpgradeStageArgs& args, bool answer) : UpgradeBase(args), answer_(answer) {}
    std::vector<UpgradeStep> actors() const override { return {}; }
    std::string actor_sync_files_dir() const override { return {}; }
    // Replaces the base's run(), so no actor is made and no completion record is written; the
    // entrance sees just the answer.
    bool run() override { return answer_; }
    bool answer_;
};

TEST(PreUpgradeEntrance, TypesOutsideTheFourAreRefusedBeforeAnythingIsRead) {
    // The comparison includes the order of the keys, so registering the four types in another
    // order fails here.
    EXPECT_EQ(WorkflowEntrance::_register().keys(), (Lines{"SUSE11", "CENTOS6", "UBUNTU", "OTHERS"}));
    // Types are matched exactly: lower case, mixed case, a trailing space, an empty text and an
    // unlisted version are all refused.
    for (const std::string type : {"suse11", "", "Others", "UBUNTU ", "CENTOS7"}) {
        SCOPED_TRACE(type);
        // Neither path exists. If the entrance read the check result before it looked at the type,
        // the log would show a different error from the one expected below.
        const WorkflowEntrance entrance("/nowhere/check.json", "/nowhere/deps.txt", type);
        testing::StageLogCapture capture;
        EXPECT_FALSE(entrance.run());
        // This refusal logs a single line. The "pre upgrade failed" line that follows other
        // failures is absent here.
        EXPECT_EQ(capture.lines(), Lines{"ERROR:the src os type is illegal"});
    }
}

// The check result is read from the folder the stage runs in, as given.
struct InFolder {
    // The old folder is saved in the initialiser list, before the body changes to the new one; the
    // other way round there would be nothing to return to.
    explicit InFolder(const sfs::path& dir) : before(sfs::current_path()) { sfs::current_path(dir); }
    // The working folder belongs to the whole process, so it has to be put back for the tests that
    // run afterwards.
    ~InFolder() { sfs::current_path(before); }
    sfs::path before;
};

TEST(PreUpgradeEntrance, TheWorkflowGetsTheThreeValuesAndAFailureIsLoggedOnce) {
    const Stage s;
    sfs::create_directories(s.dir / "rel");
    // Has both a job_id and the verdict "success", which the entrance requires before it makes a
    // workflow.
    test::write_file(s.dir / "rel/check.json", R"({"summary": {"job_id": "j", "result": "success"}})");
    // Declared after the stage and so destroyed before it: the process leaves the temporary folder
    // before that folder's own object goes away.
    const InFolder here(s.dir.path());
    for (const bool answer : {true, false}) {
        SCOPED_TRACE(answer);
        std::vector<UpgradeStageArgs> seen;
        WorkflowEntrance entrance("rel/check.json", "rel/deps.txt", "OTHERS");
        // Replaces the registered workflows with a factory that records its arguments. The lambda
        // holds references to seen and answer, which outlive the entrance's use of them within
        // this pass of the loop.
        entrance.src_os_map = UpgradeWorkflowMap{{"OTHERS", [&](const UpgradeStageArgs& args) {
                                                      seen.push_back(args);
                                                      return std::make_unique<Answering>(args, answer);
                                                  }}};
        testing::StageLogCapture capture;
        EXPECT_EQ(entrance.run(), answer);
        // The second call shows that an entrance can be run again: it calls the factory once more,
        // so seen holds two entries, and a failing workflow logs its line once per run.
        EXPECT_EQ(entrance.run(), answer);
        EXPECT_EQ(capture.lines(), answer ? Lines{} : (Lines{"ERROR:pre upgrade failed", "ERROR:pre upgrade failed"}));
        ASSERT_EQ(seen.size(), 2u);
        // The path arrives as it was given, still relative and not resolved against the working
        // folder.
        EXPECT_EQ(seen[0].check_result_path, "rel/check.json");
        EXPECT_EQ(seen[0].rpm_dep_path, "rel/deps.txt");
        EXPECT_EQ(seen[0].src_os_type, "OTHERS");
    }
}

// A check result that the target system check would refuse for its summary, or whose verdict is
// not "success", is refused before the workflow is made (which would empty the workspace, save
// the host and download): the target system check's own text first, else the file, its verdict
// and its findings named, and that nothing was changed.
TEST(PreUpgradeEntrance, ACheckThatDidNotSucceedIsRefusedBeforeTheWorkflowIsMade) {
    const Stage s;
    // Three findings, of which two have level 3. The expected text "3 findings ... (2 high)" shows
    // that level 3 counts as high and level 2 does not.
    const std::string findings =
        R"("error_information": [{"src_pkg": "a", "level": 3}, {"src_pkg": "b", "level": 2}, {"src_pkg": "c", "level": 3}])";
    // Leaves {path} in the text because the file's name is not known until the case runs; the loop
    // below fills it in.
    const auto verdict = [](const std::string& said) {
        return "ERROR:upgrade check result failed, please check. Cause: the check result {path} has " + said +
               ": pre-upgrade takes only a check result whose verdict is \"success\"; nothing was changed";
    };
    // The rows pin the order of the checks: the summary first, then the job_id, then the verdict.
    // That is why the last row is refused although its verdict is "success". A result that is not
    // a text, such as true, is reported as missing; "Success" is refused because case matters; and
    // an absent error_information counts as 0 findings.
    const struct {
        const char* name;
        std::string text;
        std::string said;
    } cases[] = {
        {"failed", R"({"summary": {"job_id": "j", "result": "failed"}, )" + findings + "}",
         verdict("the verdict \"failed\" (summary.result) and 3 findings in error_information (2 high)")},
        {"no-result", R"({"summary": {"job_id": "j"}})",
         verdict("no verdict (summary.result is missing) and 0 findings in error_information (0 high)")},
        {"not-a-text", R"({"summary": {"job_id": "j", "result": true}, "error_information": [{"level": 1}]})",
         verdict("no verdict (summary.result is missing) and 1 finding in error_information (0 high)")},
        {"Success", R"({"summary": {"job_id": "j", "result": "Success"}})",
         verdict("the verdict \"Success\" (summary.result) and 0 findings in error_information (0 high)")},
        {"no-summary", R"({"result": "success"})", "ERROR:check result data is illegal"},
        {"empty-summary", R"({"summary": {}})", "ERROR:check result data is illegal"},
        {"summary-zero", R"({"summary": 0})", "ERROR:check result data is illegal"},
        {"empty-job", R"({"summary": {"job_id": ""}})", "ERROR:there is no job_id key in check result"},
        {"no-job-but-success", R"({"summary": {"result": "success"}})", "ERROR:there is no job_id key in check result"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = s.dir.file(std::string(c.name) + ".json");
        test::write_file(path, c.text);
        // Set by the factory, so it tells a refusal before the workflow is made from a workflow
        // that was made and then failed.
        bool made = false;
        WorkflowEntrance entrance(path, "deps.txt", "OTHERS");
        entrance.src_os_map = UpgradeWorkflowMap{{"OTHERS", [&](const UpgradeStageArgs& args) {
                                                      made = true;
                                                      // Answers true, so a false from run() can't come
                                                      // from the workflow itself.
                                                      return std::make_unique<Answering>(args, true);
                                                  }}};
        testing::StageLogCapture capture;
        EXPECT_FALSE(entrance.run());
        EXPECT_FALSE(made);
        std::string said = c.said;
        // Just the verdict rows contain the placeholder; for the others find() gives npos and the
        // text stays as it is. The 6 below is the length of "{path}".
        if (const auto at = said.find("{path}"); at != std::string::npos)
            said.replace(at, 6, path);
        // Exactly two lines in this order: the reason, then the entrance's general failure line.
        EXPECT_EQ(capture.lines(), (Lines{said, "ERROR:pre upgrade failed"}));
    }
}

}  // namespace
}  // namespace vx::upgrade::prior_uplift
