// The runners, the preparing steps of the pre-upgrade workflow and the retry file, over a
// replaced stage entry table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "kiv/kiv_test_support.hpp"
#include "kiv/workflow/actor.hpp"
#include "kiv/workflow/prior_uplift_workflow.hpp"
#include "kiv/workflow/run_state.hpp"
#include "kiv/workflow/stage_entries.hpp"

namespace vx::kiv {
namespace {

// A table whose entries record their calls and answer as told.
struct FakeStages {
    // Names in the order the entries were called, including those that were told to fail.
    std::vector<std::string> calls;
    std::vector<std::string> failing;
    // Copied by the member initializer, which runs before the constructor body overwrites the
    // table. Taken any later, it would hold the fake entries and the destructor would restore
    // nothing useful.
    StageEntries saved = stage_entries();

    // Installs the fake table for the lifetime of this object. The entries capture this, so the
    // object must stay where it is and outlive every call through the table.
    FakeStages() {
        // Two makers are needed because the table has two signatures: report and double_region
        // take no arguments, the other entries take Args. Both end in record() under the given
        // name.
        auto entry = [this](std::string name) { return [this, name](const Args&) { return record(name); }; };
        auto plain = [this](std::string name) { return [this, name] { return record(name); }; };
        stage_entries() = StageEntries{.check = entry("check"),
                                       .report = plain("report"),
                                       .backup = entry("backup"),
                                       .partition = entry("partition"),
                                       .swap = entry("swap"),
                                       .remove = entry("remove"),
                                       .pre_rollback = entry("pre_rollback"),
                                       .prior_uplift = entry("prior_uplift"),
                                       .double_region = plain("double_region")};
    }
    // Puts the former table back, so that neither a later test nor the next pass of a loop calls
    // into a destroyed object.
    ~FakeStages() { stage_entries() = saved; }
    // Notes the call first and then answers: false if the name is in failing, true otherwise. With
    // failing = {"check"}, record("check") gives false and record("report") gives true.
    bool record(const std::string& name) {
        calls.push_back(name);
        return std::find(failing.begin(), failing.end(), name) == failing.end();
    }
};

// The verdict expected when the run state lists no failed item. Where it does, their names take
// the place of "see the lines above", as a later test shows.
const std::string kCheckFailed =
    "check failed: see the lines above; the report /var/log/kiv-preupgrade.txt names the "
    "reasons, the facts found are in /opt/kiv/check_result";

// Builds the verdict shared by the stages other than check. For "swap" it reads "swap failed: the
// reason is in ...; " followed by the advice given in again.
std::string failed(const std::string& stage, const std::string& again) {
    return stage + " failed: the reason is in the lines above and in /var/log/kiv.log; " + again;
}

// A backup that failed after it began to change the store (its unfinished line is the closing
// note) ends with that line, after the stage's verdict.
TEST(KivRunners, ABackupThatTouchedTheStoreEndsWithItsUnfinishedLine) {
    FakeStages stages;
    stages.failing = {"backup"};
    const std::string unfinished = "backup unfinished: the store /kivbackup holds no whole backup now";
    init_run_state();
    testing::KivLog log;
    // The fake entry touches no store, so the test sets the note that marks one as changed. The
    // runner then advises that the store is not a complete backup, where without the note it says
    // that nothing was changed.
    base::interrupt::set_closing_note(unfinished);
    Args args;
    args.command = SubCommand::Backup;
    EXPECT_FALSE(runner_for(SubCommand::Backup)(args));
    // The note outlives this test's objects, so it is cleared by hand; otherwise a later failing
    // backup would be reported as having changed the store.
    base::interrupt::set_closing_note({});
    EXPECT_EQ(
        log.messages("ERROR"),
        (std::vector<std::string>{
            "back up files error",
            failed("backup", "the store is not a complete backup: mend it and run Velantrimox-upgrade backup again"),
            unfinished}));
}

TEST(KivRunners, EachRunnerCallsItsEntryAndLogsOneLineWhenItFails) {
    // The field errors holds all the messages at ERROR level in order, so an additional line fails
    // the case as much as an absent one.
    struct Case {
        SubCommand command;
        std::vector<std::string> failing;
        bool result;
        std::vector<std::string> calls;
        std::vector<std::string> errors;
    };
    const std::vector<Case> cases{
        {SubCommand::Swap, {}, true, {"swap"}, {}},
        // A failure ends with the stage's verdict after its fixed line.
        {SubCommand::Swap,
         {"swap"},
         false,
         {"swap"},
         {"swap stage error", failed("swap", "mend it and run Velantrimox-upgrade swap again")}},
        {SubCommand::Partition,
         {"partition"},
         false,
         {"partition"},
         {"partition stage error", failed("partition", "mend it and run Velantrimox-upgrade partition again")}},
        {SubCommand::Backup,
         {"backup"},
         false,
         {"backup"},
         // (the fake touched no store: nothing was changed)
         {"back up files error",
          failed("backup", "nothing was changed; mend the cause and run Velantrimox-upgrade backup again")}},
        {SubCommand::Remove,
         {"remove"},
         false,
         {"remove"},
         {"remove rpms error", failed("remove",
                                      "the packages erased so far stay erased: mend it and run "
                                      "Velantrimox-upgrade remove again")}},
        {SubCommand::PreRollback,
         {"pre_rollback"},
         false,
         {"pre_rollback"},
         {"pre rollback error", failed("pre-rollback", "mend it and run Velantrimox-upgrade pre-rollback again")}},
        {SubCommand::Check, {}, true, {"check", "report"}, {}},
        // The report is written also after a failed check.
        {SubCommand::Check, {"check"}, false, {"check", "report"}, {"check stage error", kCheckFailed}},
        {SubCommand::Check, {"report"}, false, {"check", "report"}, {"check stage error", kCheckFailed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(sub_command_name(c.command)) + " failing " + ::testing::PrintToString(c.failing));
        // Made anew in each pass, so calls starts empty, and destroyed at its end, so the next
        // object saves the original table and not a fake one.
        FakeStages stages;
        stages.failing = c.failing;
        // Resets the run state left by the previous case or test before the runner forms its
        // verdict from it.
        init_run_state();
        testing::KivLog log;
        Args args;
        args.command = c.command;
        EXPECT_EQ(runner_for(c.command)(args), c.result);
        EXPECT_EQ(stages.calls, c.calls);
        EXPECT_EQ(log.messages("ERROR"), c.errors);
        // Every sub-command's last line is its verdict.
        const std::vector<std::string> lines = log.lines();
        // Fatal on purpose: the checks below call back(), which needs at least one line.
        ASSERT_FALSE(lines.empty());
        // The verdict spells this stage with a hyphen, so its name is written out here instead of
        // being taken from sub_command_name.
        const std::string stage =
            c.command == SubCommand::PreRollback ? "pre-rollback" : std::string(sub_command_name(c.command));
        // Two forms are accepted, because check words its verdict differently. A good swap must
        // contain "swap done: " and a failed one "swap failed: ", while check closes with "check
        // passed: " or "check failed: ".
        EXPECT_TRUE(lines.back().find(stage + (c.result ? " done: " : " failed: ")) != std::string::npos ||
                    lines.back().find(c.result ? "check passed: " : "check failed: ") != std::string::npos)
            << lines.back();
    }
    // There is no runner for None: the returned value tests as false, so a caller has to test it
    // before calling it.
    EXPECT_FALSE(runner_for(SubCommand::None));
}

TEST(KivPreUpgrade, PreparingStepsRunInOrderAndStopAtTheFirstFailure) {
    // The field finished collects the statuses handed to the callback; an empty list means that
    // the callback was not called.
    struct Case {
        bool double_region;
        bool nobackup;
        std::vector<std::string> failing;
        bool result;
        std::vector<std::string> calls;
        std::vector<std::string> errors;
        std::vector<int> finished;
    };
    // The report still runs after a failed check, but the backup does not, and the message then
    // names the check. With double_region set, check is followed by double_region alone, with
    // neither report nor backup, and success there calls the callback with 0.
    const std::vector<Case> cases{
        {false, false, {}, true, {"check", "report", "backup"}, {}, {}},
        {false, true, {}, true, {"check", "report"}, {}, {}},
        {false, false, {"check"}, false, {"check", "report"}, {"check stage error, upgrade operation aborted"}, {}},
        {false, false, {"report"}, false, {"check", "report"}, {"report stage error, upgrade operation aborted"}, {}},
        {false,
         false,
         {"backup"},
         false,
         {"check", "report", "backup"},
         {"backup stage error, upgrade operation aborted"},
         {}},
        {true, false, {}, true, {"check", "double_region"}, {}, {0}},
        {true,
         false,
         {"double_region"},
         false,
         {"check", "double_region"},
         {"upgrade stage error, upgrade operation aborted"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.calls) + " failing " + ::testing::PrintToString(c.failing));
        FakeStages stages;
        stages.failing = c.failing;
        testing::KivLog log;
        Args args;
        args.double_region = c.double_region;
        args.nobackup = c.nobackup;
        std::vector<int> finished;
        // This callback records the status and returns, so the function's own result can be
        // checked as well: after a good double_region the status is 0 and the result is true.
        EXPECT_EQ(prepare_before_upgrade(args, [&finished](int status) { finished.push_back(status); }), c.result);
        EXPECT_EQ(stages.calls, c.calls);
        EXPECT_EQ(log.messages("ERROR"), c.errors);
        EXPECT_EQ(finished, c.finished);
    }
}

TEST(KivRunners, AFailedCheckClosesWithTheFailedItemsAndAPassedOneWithTheNextCommand) {
    FakeStages stages;
    stages.failing = {"check"};
    init_run_state();
    // The third field decides what the verdict names. Of these three rows the two marked "fail"
    // appear, in row order: "check key file, check dist".
    run_state().prior_uplift_report.reports = {{"check key file", "missing", "fail", 0},
                                               {"check boot space", "enough", "success", 0},
                                               {"check dist", "none", "fail", 0}};
    testing::KivLog log;
    Args args;
    EXPECT_FALSE(run_check(args));
    EXPECT_EQ(log.messages("ERROR").back(),
              "check failed: check key file, check dist; the report /var/log/kiv-preupgrade.txt names the reasons, "
              "the facts found are in /opt/kiv/check_result");
    // The test leaves the rows marked "fail" as they are, so the passed verdict of the second run
    // has to come from the answers of the entries.
    stages.failing.clear();
    EXPECT_TRUE(run_check(args));
    EXPECT_EQ(log.messages("INFO").back(),
              "check passed: the report is /var/log/kiv-preupgrade.txt, the facts are in /opt/kiv/check_result; "
              "next: Velantrimox-upgrade pre-upgrade");
}

TEST(KivPreUpgrade, TheStepARetryStartsFromIsTheFirstNotMarkedDone) {
    // In the content 1 means still to do and 0 means done; step is the name expected back, empty
    // when nothing is left.
    struct Case {
        std::string content;
        std::string step;
    };
    // In the second case three steps are 0 and remove_conflict_rpm is 1, so that one is returned.
    // The third case ends after two finished steps, and the next in the fixed order,
    // construct_dnf_in_system, counts as open.
    const std::vector<Case> cases{
        {"[kiv_retry]\nprepare_before_upgrade=1\nprior_uplift=1\n", "prepare_before_upgrade"},
        {"[kiv_retry]\nprepare_before_upgrade=0\nprior_uplift=0\nconstruct_dnf_in_system=0\nremove_conflict_rpm=1\n",
         "remove_conflict_rpm"},
        // An item that is missing is not done.
        {"[kiv_retry]\nprepare_before_upgrade=0\nprior_uplift=0\n", "construct_dnf_in_system"},
        {"[kiv_retry]\nprepare_before_upgrade=0\nprior_uplift=0\nconstruct_dnf_in_system=0\n"
         "remove_conflict_rpm=0\nperform_uplift_with_dnf=0\n",
         ""},
    };
    const vx::test::TempDir dir("kiv_retry_step");
    const std::string path = (dir.path() / ".kiv_retry_file").string();
    // An absent file gives the same empty answer as one with all steps done, and asking must not
    // create it.
    EXPECT_EQ(first_unfinished_step(path), "");
    EXPECT_FALSE(std::filesystem::exists(path));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        vx::test::write_file(path, c.content);
        EXPECT_EQ(first_unfinished_step(path), c.step);
    }
}

TEST(KivPreUpgrade, AFreshRetryFileReplacesAnOldOne) {
    const vx::test::TempDir dir("kiv_retry");
    const std::string path = (dir.path() / ".kiv_retry_file").string();
    // The old file marks the first step as done and lacks the others, so keeping any part of it
    // would show in the comparison below.
    vx::test::write_file(path, "[kiv_retry]\nprepare_before_upgrade=0\n");
    init_kiv_retry_file(path);
    // Compares the whole text, which fixes the section name, the order of the five steps and the
    // form without spaces around "=". With all values at 1, a retry would start at
    // prepare_before_upgrade.
    EXPECT_EQ(base::fs::read_file(path),
              "[kiv_retry]\nprepare_before_upgrade=1\nprior_uplift=1\nconstruct_dnf_in_system=1\n"
              "remove_conflict_rpm=1\nperform_uplift_with_dnf=1\n");
}

TEST(KivRunState, InitGivesBothReportsTheirFilesAndNoStartTimes) {
    // The state is made dirty first; on a fresh one the checks for an empty list and an unset time
    // would pass without any reset.
    run_state().start_check_time = 1.0;
    run_state().upgrade_report.reports.push_back({});
    init_run_state();
    EXPECT_EQ(run_state().prior_uplift_report.report_file, "/var/log/kiv-preupgrade.txt");
    EXPECT_EQ(run_state().upgrade_report.report_file, "/var/log/kiv-upgrade.txt");
    EXPECT_TRUE(run_state().upgrade_report.reports.empty());
    EXPECT_FALSE(run_state().start_check_time);
    EXPECT_FALSE(run_state().start_upgrade_time);
}

}  // namespace
}  // namespace vx::kiv
