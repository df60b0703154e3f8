/*
 * Runs real programs through Command and checks what comes back and what reaches the client log.
 * By default a command that can't start, can't be decoded or runs too long is logged and gives
 * empty text; a caller can ask for the exception instead. The other variants report an error text
 * or the exit status, and pipelines feed one stage's output to the next. The time limit is state
 * shared by these calls, changed for a scope by ScopedCommandTimeLimit.
 */
#include "collect/collect_tool/command.hpp"

#include <chrono>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/process.hpp"
#include "collect/collect_test_support.hpp"

namespace vx::collect {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
namespace process = base::process;

TEST(CollectCommand, ReturnsStandardOutputWithLineEndsNormalised) {
    LogCapture log;
    // The doubled backslashes leave the escapes to the printf program. Both "\r\n" and a lone "\r"
    // come back as "\n".
    EXPECT_EQ(Command::run_single_cmd({"printf", "a\\r\\nb\\rc\\n"}), "a\nb\nc\n");
    EXPECT_TRUE(log.lines().empty());
}

TEST(CollectCommand, MissingProgramIsLoggedAndGivesEmptyText) {
    LogCapture log;
    EXPECT_EQ(Command::run_single_cmd({"vx-no-such-program"}), "");
    EXPECT_EQ(log.messages("ERROR"),
              std::vector<std::string>{"Command error : [Errno 2] No such file or directory: 'vx-no-such-program'"});
    EXPECT_EQ(Command::run_single_cmd_and_get_error({"vx-no-such-program"}),
              (std::pair<std::string, std::string>{"", "error"}));
    // The first stage could run, but one stage that can't start makes the whole result empty.
    EXPECT_EQ(Command::run_mult_cmd({{"echo", "x"}, {"vx-no-such-program"}}), "");
}

TEST(CollectCommand, CallerThatAsksForFailuresGetsThem) {
    LogCapture log;
    EXPECT_THROW(Command::run_single_cmd({"vx-no-such-program"}, true), process::StartError);
    // Octal 377 is the byte 0xff, which cannot begin a UTF-8 character.
    EXPECT_THROW(Command::run_single_cmd({"printf", "\\377"}, true), process::DecodeError);
    EXPECT_THROW(Command::run_mult_cmd({{"vx-no-such-program"}}, true), process::StartError);
}

TEST(CollectCommand, ErrorOutputIsLoggedWithTheCommandUnlessSilenced) {
    LogCapture log;
    EXPECT_EQ(Command::run_single_cmd({"sh", "-c", "echo out; echo 'bad\nthing' >&2"}), "out\n");
    // Error output is logged although the shell exits with 0. Line ends are removed from the
    // reason but not from the command, hence "badthing" after an unchanged script.
    EXPECT_EQ(log.messages("ERROR"),
              std::vector<std::string>{"command execute ERROR, Command: sh -c echo out; echo 'bad\nthing' >&2, "
                                       "Because:badthing"});
    log.clear();
    // The last argument turns the logging off. Nothing here tells the caller about exit status 3;
    // that takes one of the other variants.
    EXPECT_EQ(Command::run_single_cmd({"sh", "-c", "echo oops >&2; exit 3"}, false, false), "");
    EXPECT_TRUE(log.lines().empty());
}

TEST(CollectCommand, UndecodableOutputIsAWaitError) {
    LogCapture log;
    EXPECT_EQ(Command::run_single_cmd({"printf", "\\377"}), "");
    EXPECT_EQ(log.messages("ERROR"), std::vector<std::string>{"Command error : 'utf-8' codec can't decode byte 0xff "
                                                              "in position 0: invalid start byte"});
}

TEST(CollectCommand, EmptyCommandsAreCallerErrors) {
    // An empty command throws even without asking for failures, since it is a mistake in the call
    // and not a failed program.
    EXPECT_THROW(Command::run_single_cmd({}), std::invalid_argument);
    EXPECT_THROW(Command::run_mult_cmd({}), std::invalid_argument);
}

// Success of run_single_cmd_and_get_error is the exit status, not the wording of the error text.
TEST(CollectCommand, ErrorTextFollowsTheExitStatus) {
    struct Case {
        const char* script;
        std::string out;
        std::string err;
        bool logged;
    };
    // The error text and the log are decided separately. Status 0 gives "" whatever was printed,
    // yet that output is logged; blank output is not. A failure without error output still needs a
    // text, so status 4 gives "exit status 4".
    const Case cases[] = {
        {"echo hi", "hi\n", "", false},
        {"echo hi; echo '  Warning: a\nerror: b' >&2", "hi\n", "", true},
        {"echo 'warning: lower case' >&2", "", "", true},
        {"printf ' \\n\\n' >&2", "", "", false},
        {"echo 'Warning: disk full' >&2; exit 1", "", "Warning: disk full", true},
        {"echo partial; exit 4", "partial\n", "exit status 4", false},
        {"echo 'line1\r\nline2' >&2; exit 2", "", "line1line2", true},
    };
    for (const Case& c : cases) {
        LogCapture log;
        const auto [out, err] = Command::run_single_cmd_and_get_error({"sh", "-c", c.script});
        EXPECT_EQ(out, c.out) << c.script;
        EXPECT_EQ(err, c.err) << c.script;
        EXPECT_EQ(!log.messages("ERROR").empty(), c.logged) << c.script;
    }
}

TEST(CollectCommand, StatusVariantReportsTheExitStatus) {
    LogCapture log;
    const Command::Outcome ok = Command::run_single_cmd_with_status({"sh", "-c", "echo x; echo w >&2"}, false);
    EXPECT_TRUE(ok.ok());
    EXPECT_EQ(ok.out, "x\n");
    EXPECT_EQ(ok.err, "w\n");
    const Command::Outcome failed = Command::run_single_cmd_with_status({"sh", "-c", "exit 5"});
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.status, 5);
    const Command::Outcome missing = Command::run_single_cmd_with_status({"vx-no-such-program"});
    EXPECT_FALSE(missing.ok());
    EXPECT_TRUE(missing.start_failed);
    // A command that never started has no exit status of its own, so a non-zero one keeps it from
    // looking successful.
    EXPECT_NE(missing.status, 0);
}

TEST(CollectCommand, PipelineFeedsEachStageAndReturnsTheLastOutput) {
    LogCapture log;
    // printf gives b, a; sort gives a, b; tr maps them to x, y.
    EXPECT_EQ(Command::run_mult_cmd({{"printf", "b\\na\\n"}, {"sort"}, {"tr", "ab", "xy"}}), "x\ny\n");
    // The first stage reads end of input at once, also in front of other stages.
    EXPECT_EQ(Command::run_mult_cmd({{"cat"}}), "");
    EXPECT_EQ(Command::run_mult_cmd({{"cat"}, {"wc", "-c"}}), "0\n");
    EXPECT_TRUE(log.lines().empty());
}

TEST(CollectCommand, PipelineLogsTheLastStageErrorOnlyWhenItFails) {
    LogCapture log;
    // Unlike a single command, a pipeline does not log error output while its last stage succeeds.
    // When that stage fails, as below, its output is still returned.
    EXPECT_EQ(Command::run_mult_cmd({{"echo", "x"}, {"sh", "-c", "cat; echo fine >&2"}}), "x\n");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(Command::run_mult_cmd({{"echo", "x"}, {"sh", "-c", "cat; echo 'bro\nken' >&2; exit 1"}}), "x\n");
    EXPECT_EQ(log.messages("ERROR"), std::vector<std::string>{"command execute ERROR,Because:broken"});
    log.clear();
    Command::run_mult_cmd({{"echo", "x"}, {"sh", "-c", "echo no >&2; exit 1"}}, false, false);
    EXPECT_TRUE(log.lines().empty());
}

TEST(CollectCommand, CommandThatOutlivesTheLimitIsEndedAndTheRunnerStaysUsable) {
    LogCapture log;
    {
        ScopedCommandTimeLimit limit(200ms);
        // "early" was printed before the limit but is discarded. With exec, sleep replaces the
        // shell, so there is one process to end and no child left holding the pipe.
        EXPECT_EQ(Command::run_single_cmd({"sh", "-c", "echo early; exec sleep 30"}), "");
        EXPECT_EQ(log.messages("ERROR"),
                  std::vector<std::string>{"Command timeout : ['sh', '-c', 'echo early; exec sleep 30']"});
        EXPECT_EQ(Command::run_single_cmd_and_get_error({"sleep", "30"}),
                  (std::pair<std::string, std::string>{"", "timeout"}));
        EXPECT_THROW(Command::run_single_cmd({"sleep", "30"}, true), process::TimeoutExpired);
        // Captured lines add up, so they are cleared before the next comparison with an exact
        // list.
        log.clear();
        EXPECT_EQ(Command::run_mult_cmd({{"echo", "x"}, {"sh", "-c", "exec sleep 30"}}), "");
        EXPECT_EQ(log.messages("ERROR"),
                  std::vector<std::string>{"Command timeout : [['echo', 'x'], ['sh', '-c', 'exec sleep 30']]"});
        const Command::Outcome outcome = Command::run_single_cmd_with_status({"sleep", "30"});
        EXPECT_TRUE(outcome.timed_out);
        EXPECT_FALSE(outcome.ok());
    }
    // Leaving the scope restores the default limit.
    EXPECT_EQ(Command::time_limit(), std::chrono::seconds(300));
    // Nothing stays armed: later commands run normally.
    log.clear();
    // Sleeps longer than the earlier 200 ms, so a limit still in force would empty this result.
    EXPECT_EQ(Command::run_single_cmd({"sh", "-c", "sleep 0.3; echo later"}), "later\n");
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace vx::collect
