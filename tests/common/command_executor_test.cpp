/*
 * Runs real programs through CommandExecutor's two entry points: run_single_cmd starts one
 * command, and run_mult_cmd pipes a list of them into one another. Both give a CommandResult of
 * output, error text and status, which the tests compare with one built by result(). Scripts go
 * through sh(), so a case can choose its streams and exit status. Without raise_exception, failed
 * starts and undecodable output come back as results; with it they are thrown. The programs used,
 * such as sort, yes and sleep, have to be installed.
 */
#include "common/command_executor.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "base/process.hpp"
#include "support/files.hpp"

namespace vx::common {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace process = vx::base::process;
using Cmd = std::vector<std::string>;

Cmd sh(const std::string& script) {
    return {"/bin/sh", "-c", script};
}

using vx::test::read_file;
using vx::test::TempDir;

// An output of nullopt is not the same as an empty one: nullopt is expected when the output went
// to a caller's descriptor, "" when a captured run printed nothing.
CommandResult result(std::optional<std::string> out, std::string err, std::optional<int> status) {
    return CommandResult{std::move(out), std::move(err), status};
}

TEST(RunSingleCmd, ReturnsOutputErrorTextAndStatus) {
    struct Case {
        std::string script;
        // When false, only the error text is dropped: the case that exits with 2 still expects
        // "out\n" and its status.
        bool show_error;
        // Output keeps its lines but has each line end made into \n, so "l1\r\nl2\rl3\n" becomes
        // "l1\nl2\nl3\n". Error text loses its line ends altogether: "a\nb\r\nc" becomes "abc".
        CommandResult expected;
    } cases[] = {
        {"echo out; echo warn >&2", true, result("out\n", "warn", 0)},
        {"exit 3", true, result("", "", 3)},
        {"printf 'a\\nb\\r\\nc' >&2; exit 1", true, result("", "abc", 1)},
        {"echo out; echo warn >&2; exit 2", false, result("out\n", "", 2)},
        {"printf 'l1\\r\\nl2\\rl3\\n'", true, result("l1\nl2\nl3\n", "", 0)},
        {"printf '  padded  '", true, result("  padded  ", "", 0)},
    };
    for (const auto& c : cases) {
        // Both settings must give the same result, because a nonzero exit status is an ordinary
        // result and not an exception.
        for (bool raise : {false, true}) {
            EXPECT_EQ(CommandExecutor::run_single_cmd(sh(c.script), 30, raise, c.show_error), c.expected) << c.script;
        }
    }
    // No shell splits the arguments. If "a b" arrived as two, printf would apply its format twice
    // and print "ab".
    auto [out, err, status] = CommandExecutor::run_single_cmd({"printf", "%s", "a b"});
    EXPECT_EQ(out, "a b");
    EXPECT_EQ(err, "");
    EXPECT_EQ(status, 0);
}

TEST(RunSingleCmd, StartFailure) {
    // 127 is also the status a shell gives for a command it cannot find.
    EXPECT_EQ(CommandExecutor::run_single_cmd({"vx-no-such-program"}), result("", "", 127));
    try {
        CommandExecutor::run_single_cmd({"vx-no-such-program"}, 600, true);
        ADD_FAILURE();
    } catch (const process::StartError& e) {
        EXPECT_STREQ(e.what(), "[Errno 2] No such file or directory: 'vx-no-such-program'");
        EXPECT_EQ(e.code(), ENOENT);
    }
    // An empty argument vector is an error whatever raise_exception says.
    EXPECT_THROW(CommandExecutor::run_single_cmd({}), std::out_of_range);
    EXPECT_THROW(CommandExecutor::run_single_cmd({}, 600, true), std::out_of_range);
}

TEST(RunSingleCmd, TimeOutSignalsTheGroupAndNeverReadsAsSuccess) {
    TempDir tmp;
    const fs::path marker = tmp.path() / "term";
    // The grandchild notes the SIGTERM that reaches its process group.
    const std::string script =
        "(trap 'echo got-term > " + marker.string() + "; exit 0' TERM; sleep 60 & wait) & sleep 60";
    const auto t0 = std::chrono::steady_clock::now();
    // Long enough for the grandchild to set its trap even on a busy machine.
    CommandResult r = CommandExecutor::run_single_cmd(sh(script), 2);
    // The time limit is 2 seconds, which leaves 5 for ending the processes. A call that waited for
    // the sleeps would take 60.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 7000ms);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.error, "");
    ASSERT_TRUE(r.status.has_value());
    // A negative status is a signal's number negated, here SIGKILL, even though the marker shows
    // that the group got SIGTERM too.
    EXPECT_EQ(*r.status, -9);
    // The grandchild may write its marker after the call has returned, so look for it up to 1000
    // times, 10 ms apart, before the check below decides.
    for (int i = 0; i < 1000 && read_file(marker).empty(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(read_file(marker), "got-term\n");

    try {
        CommandExecutor::run_single_cmd({"sleep", "60"}, 0.3, true);
        ADD_FAILURE();
    } catch (const process::TimeoutExpired& e) {
        EXPECT_STREQ(e.what(), "Command '['sleep', '60']' timed out after 0.3 seconds");
    }
}

TEST(RunSingleCmd, DecodingFollowsTheEncoding) {
    // Not UTF-8: a failure result with the child's status, or the decoding error.
    EXPECT_EQ(CommandExecutor::run_single_cmd(sh("printf '\\377'; exit 5")), result("", "", 5));
    // The child succeeds and its error text is valid, yet the byte \377, which never occurs in
    // UTF-8, is enough to throw.
    EXPECT_THROW(CommandExecutor::run_single_cmd(sh("printf 'ok\\n' >&2; printf '\\377'"), 600, true),
                 process::DecodeError);
    // A caller that tries one encoding after another.
    const Cmd gbk = sh("printf '\\304\\343\\272\\303'");
    // Stays unset until an encoding fits. In UTF-8 the byte \304 must be followed by a
    // continuation byte and \343 is none, so the first pass throws and the second decodes the four
    // bytes as two characters.
    std::optional<std::string> text;
    for (const char* enc : {"utf-8", "gbk"}) {
        try {
            text = CommandExecutor::run_single_cmd(gbk, 600, true, true, std::string(enc)).output;
            break;
        } catch (const process::DecodeError&) {
        }
    }
    EXPECT_EQ(text, "\xe4\xbd\xa0\xe5\xa5\xbd");
    // The encoding's name is checked even though this command prints nothing to decode.
    EXPECT_THROW(CommandExecutor::run_single_cmd({"true"}, 600, true, true, std::string("nosuchenc")),
                 process::LookupError);
    // An unknown encoding gives 127 and not the 0 of the command, whereas undecodable output above
    // keeps the child's own status of 5.
    EXPECT_EQ(CommandExecutor::run_single_cmd({"true"}, 600, false, true, std::string("nosuchenc")),
              result("", "", 127));
}

TEST(RunMultCmd, PipesAndReportsTheLastCommand) {
    EXPECT_EQ(CommandExecutor::run_mult_cmd({{"printf", "b\\na\\n"}, {"sort"}}), result("a\nb\n", "", 0));
    // A warning of a last command that succeeded is not reported.
    EXPECT_EQ(CommandExecutor::run_mult_cmd({{"echo", "x"}, sh("cat; echo warn >&2")}), result("x\n", "", 0));
    // The script reads its input to the end before it fails, so echo cannot meet a closed pipe and
    // the status is the last command's own.
    EXPECT_EQ(CommandExecutor::run_mult_cmd({{"echo", "x"}, sh("cat >/dev/null; printf 'a\\nb\\r\\nc' >&2; exit 1")}),
              result("", "abc", 1));
    EXPECT_EQ(CommandExecutor::run_mult_cmd({{"echo", "x"}, sh("echo e >&2; exit 1")}, 600, {.show_error = false}),
              result("", "", 1));
    EXPECT_EQ(CommandExecutor::run_mult_cmd({{"echo", "x"}, sh("exit 3")}, 600, {.raise_exception = true}),
              result("", "", 3));
}

TEST(RunMultCmd, CommandsRunInTheGivenFolderAndTheCallersStaysAsItWas) {
    TempDir dir("cwd");
    const fs::path before = fs::current_path();
    // pwd may print the path with symbolic links resolved, so this comparison needs a temporary
    // folder whose path has none.
    EXPECT_EQ(CommandExecutor::run_mult_cmd({{"pwd"}, {"cat"}}, 20, {.cwd = dir.str()}),
              result(dir.str() + "\n", "", 0));
    EXPECT_EQ(fs::current_path(), before);
    // A missing folder must not let the command run somewhere else. Only a status other than 0 is
    // required, not a particular one.
    EXPECT_NE(CommandExecutor::run_mult_cmd({{"pwd"}}, 20, {.cwd = dir.file("missing")}).status, 0);
}

TEST(RunMultCmd, FirstCommandReadsEndOfInput) {
    // With no file named, cat reads standard input. Had it inherited an open terminal, it would
    // wait until the limit of 20 seconds.
    EXPECT_EQ(CommandExecutor::run_mult_cmd({{"cat"}}, 20), result("", "", 0));
    EXPECT_EQ(CommandExecutor::run_mult_cmd({{"cat"}, {"wc", "-c"}}, 20), result("0\n", "", 0));
}

TEST(RunMultCmd, FailingEarlierCommandIsReported) {
    // The output is still what the last command printed, while status 2 and the text "bad" come
    // from the first, since cat itself succeeded.
    EXPECT_EQ(CommandExecutor::run_mult_cmd({sh("echo x; echo bad >&2; exit 2"), {"cat"}}), result("x\n", "bad", 2));
    EXPECT_EQ(CommandExecutor::run_mult_cmd({sh("echo bad >&2; exit 2"), {"cat"}}, 600, {.show_error = false}),
              result("", "", 2));
    // The last command's own failure comes first.
    EXPECT_EQ(CommandExecutor::run_mult_cmd({sh("exit 2"), sh("echo last >&2; exit 1")}), result("", "last", 1));
    // An earlier command ended by the broken pipe is no failure.
    EXPECT_EQ(CommandExecutor::run_mult_cmd({{"yes"}, {"head", "-n", "1"}}), result("y\n", "", 0));
}

TEST(RunMultCmd, OutputToDescriptor) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    CommandResult r = CommandExecutor::run_mult_cmd(
        {sh("echo first >&2; printf 'c\\nb\\na\\n'"), {"sort"}, sh("cat; echo last-warn >&2; exit 4")}, 600,
        {.file_descriptor = ::fileno(f)});
    // The text "first" is absent: the last command failed, so its error text and status are the
    // ones reported.
    EXPECT_EQ(r, result(std::nullopt, "last-warn", 4));
    // A child writing through the descriptor moves the file offset it shares with this process, so
    // go back to the start before reading.
    std::rewind(f);
    char buf[32] = {};
    // Three letters and three line ends make 6 bytes. The read leaves at least one byte of the
    // zeroed buffer untouched, which ends the string for the comparison below.
    EXPECT_EQ(std::fread(buf, 1, sizeof buf - 1, f), 6u);
    EXPECT_STREQ(buf, "a\nb\nc\n");
    std::fclose(f);
}

TEST(RunMultCmd, StartFailures) {
    EXPECT_EQ(CommandExecutor::run_mult_cmd({{"vx-no-such-program"}}), result("", "", 127));
    EXPECT_THROW(CommandExecutor::run_mult_cmd({{"vx-no-such-program"}}, 600, {.raise_exception = true}),
                 process::StartError);
    const auto t0 = std::chrono::steady_clock::now();
    // The first command would run for 60 seconds, so the bound of 10 shows that a failed start of
    // the second ends the call without waiting for it.
    EXPECT_EQ(CommandExecutor::run_mult_cmd({{"sleep", "60"}, {"vx-no-such-program"}}), result("", "", 127));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_THROW(CommandExecutor::run_mult_cmd({{"echo"}, {"vx-no-such-program"}}, 600, {.raise_exception = true}),
                 process::StartError);
    // An empty list counts as a failed start unless exceptions are asked for, but an empty command
    // inside a list throws either way.
    EXPECT_EQ(CommandExecutor::run_mult_cmd({}), result("", "", 127));
    EXPECT_THROW(CommandExecutor::run_mult_cmd({}, 600, {.raise_exception = true}), std::out_of_range);
    EXPECT_THROW(CommandExecutor::run_mult_cmd({{"echo"}, {}}), std::out_of_range);
}

TEST(RunMultCmd, TimeOutIsAlwaysRaised) {
    const auto t0 = std::chrono::steady_clock::now();
    try {
        // raise_exception is left unset, and the time-out is thrown all the same, where
        // run_single_cmd would return -9. The message names only the sleep, not the whole pipe.
        CommandExecutor::run_mult_cmd({{"echo", "x"}, {"sleep", "60"}}, 0.3);
        ADD_FAILURE();
    } catch (const process::TimeoutExpired& e) {
        EXPECT_STREQ(e.what(), "Command '['sleep', '60']' timed out after 0.3 seconds");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5300ms);
}

TEST(RunMultCmd, DecodingFailure) {
    EXPECT_EQ(CommandExecutor::run_mult_cmd({{"echo"}, sh("printf '\\377'; exit 6")}), result("", "", 6));
    EXPECT_THROW(CommandExecutor::run_mult_cmd({{"echo"}, sh("printf '\\377'")}, 600, {.raise_exception = true}),
                 process::DecodeError);
    // printf turns the octal escapes into two bytes, which are one character in gbk and three
    // bytes in the UTF-8 result.
    EXPECT_EQ(CommandExecutor::run_mult_cmd({{"printf", "\\304\\343"}, {"cat"}}, 600, {.encoding = "gbk"}),
              result("\xe4\xbd\xa0", "", 0));
}

}  // namespace
}  // namespace vx::common
