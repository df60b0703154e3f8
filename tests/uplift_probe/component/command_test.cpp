/*
 * Runs real programs (sh, printf, grep, sleep) through Command and compares the returned text, the
 * log lines and the exception type with what is expected. run_single_cmd and run_mult_cmd share
 * one convention: a program that cannot be started gives an empty string plus one logged error,
 * and the optional raise argument turns that into an exception. A time-out in a pipeline and a
 * start failure in run_with_status throw without being asked to. A LogCapture gathers lines across
 * several calls, so a test clears it, or checks it in between, to tie a line to one call.
 */
#include "uplift_probe/component/command.hpp"

#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "base/process.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"

namespace vx::probe {
namespace {

using testing::LogCapture;
using testing::TempDir;
using Lines = std::vector<std::string>;
namespace process = base::process;

TEST(CheckCommand, MissingProgram) {
    LogCapture log;
    // The same missing program is tried in both modes: by default the error is swallowed into an
    // empty result and a log line, while with the third argument true it is thrown as StartError
    // and still logged once.
    EXPECT_EQ(Command::run_single_cmd({"vx-no-such-program"}), "");
    EXPECT_EQ(log.lines(), Lines{"ERROR:Command error : [Errno 2] No such file or directory: 'vx-no-such-program'"});
    log.clear();
    EXPECT_THROW(Command::run_single_cmd({"vx-no-such-program"}, std::nullopt, true), process::StartError);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(CheckCommand, ErrorOutputIsLoggedCleanedAndStatusIgnored) {
    const std::vector<std::string> cmd = {"sh", "-c", "printf 'out\\r\\nx\\ry\\n'; printf 'a\\nb\\n' >&2; exit 1"};
    for (bool raise : {false, true}) {
        LogCapture log;
        // Line ends are normalised: the bytes "out\r\nx\ry\n" come back as "out\nx\ny\n", so a
        // lone \r counts as a line end too. Exit status 1 neither empties the result nor throws,
        // even with raise set.
        EXPECT_EQ(Command::run_single_cmd(cmd, std::nullopt, raise), "out\nx\ny\n");
        // The newlines of the error output are dropped in the log, so "a\nb\n" is reported as
        // "ab".
        EXPECT_EQ(log.lines(), Lines{"ERROR:command execute ERROR,Because:ab"});
    }
    LogCapture quiet;
    // The fourth argument set to false silences the report of error output; the result stays the
    // same.
    EXPECT_EQ(Command::run_single_cmd(cmd, std::nullopt, false, false), "out\nx\ny\n");
    EXPECT_TRUE(quiet.lines().empty());
    EXPECT_EQ(Command::run_single_cmd({"true"}), "");
    EXPECT_TRUE(quiet.lines().empty());
}

TEST(CheckCommand, UndecodableOutputIsAFailure) {
    LogCapture log;
    // printf turns the octal escape \377 into the single byte 0xff, which cannot occur in UTF-8
    // text.
    EXPECT_EQ(Command::run_single_cmd({"printf", "\\377"}), "");
    ASSERT_EQ(log.lines().size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the message open.
    EXPECT_EQ(log.lines()[0].rfind("ERROR:Command error : 'utf-8' codec can't decode byte 0xff", 0), 0u);
    EXPECT_THROW(Command::run_single_cmd({"printf", "\\377"}, std::nullopt, true), process::DecodeError);
}

// Ended (a zombie waiting for its new parent counts as ended).
bool gone(pid_t pid) {
    // The grandchild may end a little after the call returns, so its state is polled: 500 rounds
    // of 10 ms, about five seconds at most.
    for (int i = 0; i < 500; ++i) {
        if (::kill(pid, 0) != 0)
            return true;
        const std::string stat = testing::read_text("/proc/" + std::to_string(pid) + "/stat");
        // The stat line reads like "123 (sleep) Z 1", and the program name may itself hold a
        // parenthesis, so the last ")" is the one that marks where the state letter follows.
        const std::size_t close = stat.rfind(')');
        if (close != std::string::npos && stat.compare(close, 3, ") Z") == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(CheckCommand, TimeOutEndsTheChildAndItsGroup) {
    TempDir tmp;
    const std::string pid_file = (tmp / "pid").string();
    // The shell's background sleep is the grandchild and $! is its process id. wait keeps the
    // shell itself running, so the time-out strikes while both are alive.
    const std::vector<std::string> cmd = {"sh", "-c", "sleep 60 & echo $! > " + pid_file + "; wait"};
    LogCapture log;
    // Long enough for the script to note its grandchild even on a busy machine.
    EXPECT_EQ(Command::run_single_cmd(cmd, 2), "");
    EXPECT_EQ(log.lines(), Lines{"ERROR:Command timeout : " + process::argv_repr(cmd)});
    const pid_t grandchild = std::stoi(testing::read_text(pid_file));
    EXPECT_TRUE(gone(grandchild));
    EXPECT_THROW(Command::run_single_cmd({"sleep", "60"}, 0.2, true), process::TimeoutExpired);
}

TEST(CheckCommand, PipelineTimeOutIsAlwaysPassedOn) {
    LogCapture log;
    const std::vector<std::vector<std::string>> cmds = {{"echo", "x"}, {"sleep", "60"}};
    // No raise argument is given here, yet the time-out is thrown as well as logged, unlike in
    // run_single_cmd.
    EXPECT_THROW(Command::run_mult_cmd(cmds, 0.2), process::TimeoutExpired);
    EXPECT_EQ(log.lines(), Lines{"ERROR:Command timeout : [['echo', 'x'], ['sleep', '60']]"});
}

TEST(CheckCommand, PipelineResults) {
    LogCapture log;
    // grep that finds nothing: status 1 and no error output.
    EXPECT_EQ(Command::run_mult_cmd({{"printf", "a\\nb\\n"}, {"grep", "zzz"}}), "");
    EXPECT_EQ(Command::run_mult_cmd({{"printf", "a\\nb\\n"}, {"grep", "b"}}), "b\n");
    // The last command's error output counts only with a failing status.
    EXPECT_EQ(Command::run_mult_cmd({{"echo", "x"}, {"sh", "-c", "cat; echo err >&2"}}), "x\n");
    // Neither the status nor the error output of an earlier command is reported: exit 3 with "bad"
    // leaves the log empty.
    EXPECT_EQ(Command::run_mult_cmd({{"sh", "-c", "echo bad >&2; exit 3"}, {"cat"}}), "");
    EXPECT_TRUE(log.lines().empty());
    // With a failing status the error output is logged, but the output gathered so far is still
    // returned.
    EXPECT_EQ(Command::run_mult_cmd({{"echo", "x"}, {"sh", "-c", "cat; echo err >&2; exit 4"}}), "x\n");
    EXPECT_EQ(log.lines(), Lines{"ERROR:command execute ERROR,Because:err"});
    // A single command reads an input that ends at once.
    EXPECT_EQ(Command::run_mult_cmd({{"cat"}}), "");
}

TEST(CheckCommand, PipelineFailures) {
    LogCapture log;
    // A pipeline without commands is treated as an error, not as an empty success.
    EXPECT_EQ(Command::run_mult_cmd({}), "");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("ERROR:Command error : ", 0), 0u);
    EXPECT_THROW(Command::run_mult_cmd({}, std::nullopt, true), std::invalid_argument);
    log.clear();
    EXPECT_EQ(Command::run_mult_cmd({{"echo", "x"}, {"vx-no-such-program"}}), "");
    EXPECT_EQ(log.lines(), Lines{"ERROR:Command error : [Errno 2] No such file or directory: 'vx-no-such-program'"});
}

TEST(CheckCommand, RunWithStatusUsesTheFolderGivenAndKeepsOurs) {
    TempDir tmp;
    const auto before = std::filesystem::current_path();
    // The child's pwd shows that the folder applies to the child alone; the comparison with before
    // proves that this process did not change its own.
    const Command::Outcome outcome = Command::run_with_status({"sh", "-c", "pwd; exit 3"}, tmp.path());
    EXPECT_EQ(outcome.out, tmp.str() + "\n");
    EXPECT_EQ(outcome.status, 3);
    EXPECT_FALSE(outcome.ok());
    EXPECT_EQ(std::filesystem::current_path(), before);
    EXPECT_THROW(Command::run_with_status({"vx-no-such-program"}), process::StartError);
}

}  // namespace
}  // namespace vx::probe
