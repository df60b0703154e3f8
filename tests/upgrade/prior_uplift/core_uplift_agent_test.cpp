// The pre-upgrade actor base: fields from the argument record, the command step with its log
// file, and the checksum lookup in the check result.
#include "upgrade/prior_uplift/core_uplift_agent.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "support/files.hpp"
#include "upgrade/upgrade_test_support.hpp"

namespace vx::upgrade::prior_uplift {
namespace {

using Lines = std::vector<std::string>;
using testing::ActorLogCapture;
using vx::test::TempDir;

// The parsed record is shared and const, so several actors can hold the same one and none can
// change it through this pointer.
std::shared_ptr<const base::json::Value> record(const char* json) {
    return std::make_shared<const base::json::Value>(base::json::loads(json));
}

// Without a record, outcome() answers an empty object and the checksum lookup an empty string, so
// callers need no null check of their own for these two.
TEST(BaseUpgradeActorTest, AbsentKeysGiveEmptyFieldsAndOneSharedCheckResult) {
    const BaseUpgradeActor empty(UpgradeActorArgs{});
    for (const std::string* field :
         {&empty.workspace, &empty.target_os_dir, &empty.sync_files_dir, &empty.rpm_dir, &empty.src_os_type})
        EXPECT_EQ(*field, "");
    EXPECT_EQ(empty.outcome(), base::json::Value::object());
    EXPECT_EQ(empty._get_sha256_from_data("a.rpm"), "");

    UpgradeActorArgs args;
    args.workspace = "/w";
    args.target_os_dir = "/w";
    args.sync_files_dir = "/w/pev-upgrade/sync_files";
    args.rpm_dir = "/w/pev-upgrade/rpms";
    args.src_os_type = "OTHERS";
    args.download_url_path = "/ignored";
    args.probe_outcome_record = record(R"({"dest_pkg_url": {}})");
    const BaseUpgradeActor a(args);
    const BaseUpgradeActor b(args);
    EXPECT_EQ(a.workspace, "/w");
    EXPECT_EQ(a.sync_files_dir, "/w/pev-upgrade/sync_files");
    EXPECT_EQ(a.rpm_dir, "/w/pev-upgrade/rpms");
    EXPECT_EQ(a.src_os_type, "OTHERS");
    // Equal pointers show that copying the arguments copies the shared pointer and not the parsed
    // JSON behind it.
    EXPECT_EQ(a.probe_outcome_record.get(), b.probe_outcome_record.get());
    EXPECT_TRUE(a.cmd.empty());
    EXPECT_FALSE(a.is_mult_cmd);
}

// The lookup goes from dest_pkg_url to the package name to checksum. A missing key or a value of
// the wrong type on the way, such as a list for the map, the number 5 for the text or a list as
// the whole record, gives "" and does not throw. A caller must read "" as "no checksum known". A
// checksum that is found keeps its upper and lower case.
TEST(BaseUpgradeActorTest, ChecksumLookupAnswersEmptyForEveryMissingPiece) {
    struct Case {
        const char* record;
        const char* expected;
    } cases[] = {
        {R"({})", ""},
        {R"({"dest_pkg_url": {}})", ""},
        {R"({"dest_pkg_url": []})", ""},
        {R"({"dest_pkg_url": {"b.rpm": {"checksum": "x"}}})", ""},
        {R"({"dest_pkg_url": {"a.rpm": {}}})", ""},
        {R"({"dest_pkg_url": {"a.rpm": {"url": "u"}}})", ""},
        {R"({"dest_pkg_url": {"a.rpm": {"checksum": 5}}})", ""},
        {R"({"dest_pkg_url": {"a.rpm": {"checksum": "ABCdef"}}})", "ABCdef"},
        {R"([1])", ""},
    };
    for (const Case& c : cases) {
        UpgradeActorArgs args;
        args.probe_outcome_record = record(c.record);
        EXPECT_EQ(BaseUpgradeActor(args)._get_sha256_from_data("a.rpm"), c.expected) << c.record;
    }
}

// A derived actor that does not supply its own run() therefore reports failure, not a silent
// success.
TEST(BaseUpgradeActorTest, TheBaseStepAnswersNoSuccess) {
    BaseUpgradeActor actor(UpgradeActorArgs{});
    EXPECT_FALSE(actor.run());
}

// A pipeline is judged by its last command alone: "exit 1" piped into cat succeeds, while echo
// piped into a shell ending with status 2 fails. A program that cannot be started is an ordinary
// false, not an exception. The last row passes false as the fourth argument, and its output is
// then not kept in a file.
TEST(RunCmdTest, StepsAnswerByTheLastStatusAndLogTheirLines) {
    const TempDir dir("vx-run-cmd");
    struct Case {
        const char* name;
        Action action;
        bool ok;
    } cases[] = {
        {"ok", Action("ok", base::process::Argv{"sh", "-c", "echo out; echo err >&2"}, dir.str()), true},
        {"fails", Action("fails", base::process::Argv{"sh", "-c", "exit 3"}, dir.str()), false},
        {"unstartable", Action("unstartable", base::process::Argv{"/nonexistent/vx-program"}, dir.str()), false},
        {"pipe_last_ok", Action::pipeline("pipe_last_ok", {{"sh", "-c", "exit 1"}, {"cat"}}, dir.str()), true},
        {"pipe_last_fails",
         Action::pipeline("pipe_last_fails", {{"echo", "x"}, {"sh", "-c", "cat; exit 2"}}, dir.str()), false},
        {"dropped", Action("dropped", base::process::Argv{"sh", "-c", "echo out"}, dir.str(), false), true},
    };
    for (const Case& c : cases) {
        ActorLogCapture log;
        EXPECT_EQ(BaseUpgradeActor::_run_cmd(c.action), c.ok) << c.name;
        const std::string name = c.name;
        // Success and failure share the start and end lines; a failure adds one error between
        // them, so the end line does not mean that the step succeeded.
        Lines expected = {"INFO:start run " + name};
        if (!c.ok)
            expected.push_back("ERROR:" + name + " failed");
        expected.push_back("INFO:" + name + " end");
        Lines lines;
        // Errors that do not begin with the step's name are left out of the comparison, so extra
        // detail in the log does not break the test.
        for (const std::string& line : log.lines())
            if (line.rfind("INFO:", 0) == 0 || line.rfind("ERROR:" + name, 0) == 0)
                lines.push_back(line);
        EXPECT_EQ(lines, expected) << c.name;
    }
    // Standard output and standard error go to the same file, named after the step.
    EXPECT_EQ(vx::test::read_file(dir / "ok.log"), "out\nerr\n");
    EXPECT_EQ(vx::test::mode_of(dir / "ok.log"), 0600u);
    // The text has passed through both commands, and it is kept although the step failed.
    EXPECT_EQ(vx::test::read_file(dir / "pipe_last_fails.log"), "x\n");
    EXPECT_FALSE(base::fs::lexists(dir.file("dropped.log")));
}

TEST(RunCmdTest, TheLogFileIsEmptiedAndNeverFollowedThroughALink) {
    const TempDir dir("vx-run-cmd");
    // The earlier text is longer than the new one, so a file that was overwritten without being
    // emptied would still show its tail.
    vx::test::write_file(dir / "step.log", "an earlier, much longer run of the step\n");
    EXPECT_TRUE(BaseUpgradeActor::_run_cmd(Action("step", base::process::Argv{"echo", "new"}, dir.str())));
    EXPECT_EQ(vx::test::read_file(dir / "step.log"), "new\n");

    vx::test::write_file(dir / "target", "keep\n");
    std::filesystem::create_symlink(dir / "target", dir / "linked.log");
    // A link in place of the log file raises an error instead of answering false, and the target
    // must still hold its text, so the link is refused before anything is emptied.
    EXPECT_THROW(BaseUpgradeActor::_run_cmd(Action("linked", base::process::Argv{"echo", "x"}, dir.str())),
                 base::fs::OsError);
    EXPECT_EQ(vx::test::read_file(dir / "target"), "keep\n");
    // A missing log folder raises too. Callers have to expect both ways of failing: false for the
    // command, OsError for its log file.
    EXPECT_THROW(BaseUpgradeActor::_run_cmd(Action("step", base::process::Argv{"echo", "x"}, dir.file("missing"))),
                 base::fs::OsError);
}

}  // namespace
}  // namespace vx::upgrade::prior_uplift
