// The stage runner on real programs: each operation's answers and log lines as one table, the
// output targets, the end of a timed-out job and the locale's character set.
#include "upgrade/common/command.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "support/files.hpp"
#include "upgrade/upgrade_test_support.hpp"

namespace vx::upgrade {
namespace {

namespace process = base::process;
using Lines = std::vector<std::string>;
using testing::StageLogCapture;

// The script travels as the third argument, so redirections, `exit` and `$$` work in it, and a
// "run cmd" log line shows it unquoted as "sh -c " and the script.
process::Argv sh(const std::string& script) {
    return {"sh", "-c", script};
}

// Each value picks one Command operation in answer(); the two write-file values run with PIPE as
// their target.
enum class Op { Single, WriteFile, RetCode, Mult, MultWriteFile };

// The rows below fill these fields by position, so a new field belongs at the end or every row
// shifts. The single operations read only cmds[0]; the pipeline ones take the whole list.
struct Case {
    const char* name;
    Op op;
    std::vector<process::Argv> cmds;
    // Seconds; a row's `{}` gives an empty optional, which sets no limit.
    std::optional<double> timeout = std::nullopt;
    // raise_exception of run_single_cmd and run_mult_cmd; is_show_error of ..._ret_code_and_msg.
    bool flag = false;
    // Read only by Single and Mult. RetCode takes its own switch from `flag`, and the write-file
    // operations have none, so there the value is just a filler.
    bool show_error = true;
    // Compared with the printed form, quotes included: a returned text of out and a line feed is
    // written 'out\n' with its backslash.
    std::string want;
    Lines log = {};
};

// The operation's answer in print: a text or a pair as repr, a status or None, or what it raised.
std::string answer(const Case& c) {
    // Turning an exception into text lets one table hold both returned and raised failures. The
    // prefix names the type, so a TimeoutExpired cannot pass for a StartError; a type not caught
    // here escapes and fails the test.
    try {
        switch (c.op) {
            case Op::Single:
                return base::text::repr(Command::run_single_cmd(c.cmds[0], c.timeout, c.flag, c.show_error));
            case Op::WriteFile: {
                // The status is optional because a time-out leaves none: that row wants "None",
                // while a program that cannot start gives -1.
                const std::optional<int> status = Command::run_single_cmd_wirte_file(c.cmds[0], PIPE, c.timeout);
                return status ? std::to_string(*status) : "None";
            }
            case Op::RetCode: {
                // The flag is inverted here, so a row's usual false asks for error output. With
                // fails_loudly, false gives (2, 'bad') and true gives (2, 'out\n').
                const auto [status, msg] = Command::run_single_cmd_ret_code_and_msg(c.cmds[0], c.timeout, !c.flag);
                return "(" + std::to_string(status) + ", " + base::text::repr(msg) + ")";
            }
            case Op::Mult:
                return base::text::repr(Command::run_mult_cmd(c.cmds, c.timeout, c.flag, c.show_error));
            case Op::MultWriteFile:
                // This operation returns a plain integer with no room for "no status", and its
                // time-out row expects an exception instead.
                return std::to_string(Command::run_mult_cmd_wirte_file(c.cmds, PIPE, c.timeout));
        }
    } catch (const process::StartError& e) {
        return std::string("raised StartError: ") + e.what();
    } catch (const process::TimeoutExpired& e) {
        return std::string("raised TimeoutExpired: ") + e.what();
    } catch (const process::DecodeError& e) {
        return std::string("raised DecodeError: ") + e.what();
    }
    // Every case above returns, so this is reached only by a value outside the enumerators.
    return "?";
}

// The rows use this text as it is after "Command error : " and through repr inside a pair, since
// it holds quotes of its own.
const std::string kMissing = "[Errno 2] No such file or directory: 'vx-no-such-program'";
// 0xff can never occur in UTF-8, so decoding stops at the very first byte.
const std::string kUndecodable = "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte";
// The pipeline rows expect this same text: the exception names only the last command, while the
// log line lists both.
const std::string kSleepTimeout = "Command '['sleep', '5']' timed out after 0.3 seconds";

TEST(StageCommand, OperationsAnswerAndLogByTheirOwnRules) {
    // Fixes the character set and the language of the tools' messages, whatever the machine
    // running the tests uses.
    const vx::test::ScopedEnv c_locale("LC_ALL", "C");
    // Ends with status 0 but writes two lines of error output. Single still logs them, joined as
    // "warnx" because line feeds are taken out; RetCode logs none at status 0.
    const process::Argv warns = sh("echo out; printf 'warn\\nx\\n' >&2");
    // With no error output to report, the status operation falls back to standard output and
    // answers (1, 'out\n').
    const process::Argv fails_quietly = sh("echo out; exit 1");
    // The \r is a real carriage return inside the script. It is cleaned from the answer, 'bad',
    // but stays in the "run cmd" line, which shows the script as given.
    const process::Argv fails_loudly = sh("echo out; echo 'bad\r' >&2; exit 2");
    const process::Argv missing{"vx-no-such-program"};
    const process::Argv sleeps{"sleep", "5"};
    // printf receives a backslash and 377, octal for 255, and writes the single byte 0xff.
    const process::Argv undecodable{"printf", "\\377"};
    // A row that stops after its wanted answer expects no log line at all. Note where the
    // operations differ: with the flag false, a time-out gives Single an empty text but is raised
    // by both pipeline operations, and undecodable output is logged as "error2" by the single
    // operations but as "error" by the pipeline.
    const std::vector<Case> cases{
        // error output
        {"single logs error output whatever the status",
         Op::Single,
         {warns},
         {},
         false,
         true,
         "'out\\n'",
         {"ERROR:command execute ERROR,Because:warnx"}},
        {"single with show_error false", Op::Single, {warns}, {}, false, false, "'out\\n'"},
        {"single failing without error output", Op::Single, {fails_quietly}, {}, false, true, "'out\\n'"},
        {"status and output",
         Op::RetCode,
         {fails_quietly},
         {},
         false,
         true,
         "(1, 'out\\n')",
         {"DEBUG:run cmd:sh -c echo out; exit 1"}},
        {"status and cleaned error output",
         Op::RetCode,
         {fails_loudly},
         {},
         false,
         true,
         "(2, 'bad')",
         {"DEBUG:run cmd:sh -c echo out; echo 'bad\r' >&2; exit 2", "ERROR:command execute ERROR,Because:bad"}},
        {"is_show_error false gives the output",
         Op::RetCode,
         {fails_loudly},
         {},
         true,
         true,
         "(2, 'out\\n')",
         {"DEBUG:run cmd:sh -c echo out; echo 'bad\r' >&2; exit 2"}},
        {"status 0 with error output",
         Op::RetCode,
         {warns},
         {},
         false,
         true,
         "(0, 'out\\n')",
         {"DEBUG:run cmd:sh -c echo out; printf 'warn\\nx\\n' >&2"}},
        {"write file never logs error output", Op::WriteFile, {fails_loudly}, {}, false, true, "2"},
        {"pipeline: an earlier failure is not looked at",
         Op::Mult,
         {sh("echo a; echo e >&2; exit 3"), {"tr", "a", "b"}},
         {},
         false,
         true,
         "'b\\n'"},
        {"pipeline: the last command's error output when it failed",
         Op::Mult,
         {{"echo", "a"}, sh("cat; echo boom >&2; exit 4")},
         {},
         false,
         true,
         "'a\\n'",
         {"ERROR:command execute ERROR,Because:boom"}},
        {"pipeline: the last command's error output, status 0",
         Op::Mult,
         {{"echo", "a"}, sh("cat; echo note >&2")},
         {},
         false,
         true,
         "'a\\n'"},
        {"pipeline of one reads end of input at once", Op::Mult, {{"cat"}}, {}, false, true, "''"},
        {"pipeline status", Op::MultWriteFile, {{"echo", "a"}, sh("cat >/dev/null; exit 5")}, {}, false, true, "5"},
        // start failure
        {"single start failure", Op::Single, {missing}, {}, false, true, "''", {"ERROR:Command error : " + kMissing}},
        {"single start failure raised",
         Op::Single,
         {missing},
         {},
         true,
         true,
         "raised StartError: " + kMissing,
         {"ERROR:Command error : " + kMissing}},
        {"write file start failure",
         Op::WriteFile,
         {missing},
         {},
         false,
         true,
         "-1",
         {"ERROR:Command error : " + kMissing}},
        {"status start failure",
         Op::RetCode,
         {missing},
         {},
         false,
         true,
         "(-1, " + base::text::repr(kMissing) + ")",
         {"DEBUG:run cmd:vx-no-such-program", "ERROR:Command error : " + kMissing}},
        {"pipeline start failure",
         Op::Mult,
         {{"echo", "a"}, missing},
         {},
         false,
         true,
         "''",
         {"ERROR:Command error : " + kMissing}},
        {"pipeline start failure raised",
         Op::Mult,
         {{"echo", "a"}, missing},
         {},
         true,
         true,
         "raised StartError: " + kMissing,
         {"ERROR:Command error : " + kMissing}},
        {"pipeline write file start failure",
         Op::MultWriteFile,
         {missing, {"cat"}},
         {},
         false,
         true,
         "-1",
         {"ERROR:Command error : " + kMissing}},
        // time-out
        {"single time-out", Op::Single, {sleeps}, 0.3, false, true, "''", {"ERROR:Command timeout : ['sleep', '5']"}},
        {"single time-out raised",
         Op::Single,
         {sleeps},
         0.3,
         true,
         true,
         "raised TimeoutExpired: " + kSleepTimeout,
         {"ERROR:Command timeout : ['sleep', '5']"}},
        {"write file time-out has no status",
         Op::WriteFile,
         {sleeps},
         0.3,
         false,
         true,
         "None",
         {"ERROR:Command timeout : ['sleep', '5']"}},
        {"status time-out",
         Op::RetCode,
         {sleeps},
         0.3,
         false,
         true,
         "(-1, " + base::text::repr(kSleepTimeout) + ")",
         {"DEBUG:run cmd:sleep 5", "ERROR:Command timeout : ['sleep', '5']"}},
        {"pipeline time-out always raised",
         Op::Mult,
         {{"echo", "a"}, sleeps},
         0.3,
         false,
         true,
         "raised TimeoutExpired: " + kSleepTimeout,
         {"ERROR:Command timeout : [['echo', 'a'], ['sleep', '5']]"}},
        {"pipeline write file time-out raised",
         Op::MultWriteFile,
         {{"echo", "a"}, sleeps},
         0.3,
         false,
         true,
         "raised TimeoutExpired: " + kSleepTimeout,
         {"ERROR:Command timeout : [['echo', 'a'], ['sleep', '5']]"}},
        // signals
        {"ended by a signal", Op::WriteFile, {sh("kill -TERM $$")}, {}, false, true, "-15"},
        {"ended by signal 1 reads like a start failure",
         Op::RetCode,
         {sh("kill -HUP $$")},
         {},
         false,
         true,
         "(-1, '')",
         {"DEBUG:run cmd:sh -c kill -HUP $$"}},
        // undecodable output (the C locale reads UTF-8)
        {"single undecodable",
         Op::Single,
         {undecodable},
         {},
         false,
         true,
         "''",
         {"ERROR:Command error2 : " + kUndecodable}},
        {"single undecodable raised",
         Op::Single,
         {undecodable},
         {},
         true,
         true,
         "raised DecodeError: " + kUndecodable,
         {"ERROR:Command error2 : " + kUndecodable}},
        {"status undecodable",
         Op::RetCode,
         {undecodable},
         {},
         false,
         true,
         "(-1, " + base::text::repr(kUndecodable) + ")",
         {"DEBUG:run cmd:printf \\377", "ERROR:Command error2 : " + kUndecodable}},
        {"pipeline undecodable",
         Op::Mult,
         {undecodable},
         {},
         false,
         true,
         "''",
         {"ERROR:Command error : " + kUndecodable}},
        {"dropped output is not decoded", Op::WriteFile, {undecodable}, {}, false, true, "0"},
        // URL users masked in argument lists
        {"masked run cmd line",
         Op::RetCode,
         {{"true", "https://user:pw@example.org/repo"}},
         {},
         false,
         true,
         "(0, '')",
         {"DEBUG:run cmd:true https://***@example.org/repo"}},
        {"masked time-out line",
         Op::Single,
         {{"sh", "-c", "sleep 5", "sh", "ftp://u:p@h/x"}},
         0.3,
         false,
         true,
         "''",
         {"ERROR:Command timeout : ['sh', '-c', 'sleep 5', 'sh', 'ftp://***@h/x']"}},
    };
    // The rows share no state, so they may be added or moved freely; the name in each check tells
    // which one failed.
    for (const Case& c : cases) {
        // A new capture for each row, made before the command runs, keeps one row's lines out of
        // the next row's comparison.
        StageLogCapture log;
        EXPECT_EQ(answer(c), c.want) << c.name;
        // Must follow the call to answer(), which fills the log. The lists are compared whole, so
        // an extra line fails as much as a missing one.
        EXPECT_EQ(log.lines(), c.log) << c.name;
    }
}

// Runs side by side answer and log as the same runs one after another would, in their order: the
// first waits for a file the second makes, so it passes only when both run at once.
TEST(StageCommand, RunsSideBySideAnswerAndLogInTheirOrder) {
    const vx::test::ScopedEnv c_locale("LC_ALL", "C");
    vx::test::TempDir dir("vx-stage-command");
    // The folder is new for this test, so the marker cannot exist before the second command makes
    // it.
    const std::string marker = (dir.path() / "marker").string();
    // The first command polls up to 200 times, 0.05 seconds apart, so about 10 seconds. If the
    // second ran only afterwards, the marker would be missing and the first would end with 9, not
    // 1. The third cannot start, which must not keep the fourth from running.
    const std::vector<process::Argv> cmds{
        sh("for i in $(seq 200); do [ -e " + marker + " ] && break; sleep 0.05; done; [ -e " + marker +
           " ] || exit 9; echo first >&2; exit 1"),
        sh("touch " + marker + "; echo second >&2; exit 2"),
        {"vx-no-such-program"},
        sh("echo fine"),
    };
    StageLogCapture log;
    const auto answers = Command::run_cmds_ret_code_and_msg(cmds, 2);
    // Answers stand in the order of the commands, although the second ends before the first. Error
    // output comes back trimmed, while the standard output "fine\n" keeps its line feed.
    EXPECT_EQ(answers,
              (std::vector<std::pair<int, std::string>>{{1, "first"}, {2, "second"}, {-1, kMissing}, {0, "fine\n"}}));
    const Lines lines = log.lines();
    ASSERT_EQ(lines.size(), 7u) << base::text::join("\n", lines);
    // All the "run cmd" lines come before the first error line, not each next to its own error.
    for (std::size_t i = 0; i < cmds.size(); ++i)
        EXPECT_EQ(lines[i], "DEBUG:run cmd:" + base::text::join(" ", cmds[i]));
    // The errors follow the commands' order too, so the start failure, known almost at once, is
    // still logged last.
    EXPECT_EQ(Lines(lines.begin() + 4, lines.end()),
              (Lines{"ERROR:command execute ERROR,Because:first", "ERROR:command execute ERROR,Because:second",
                     "ERROR:Command error : " + kMissing}));
}

TEST(StageCommand, OutputTargets) {
    vx::test::TempDir dir("vx-stage-command");
    const std::string file = (dir.path() / "out.log").string();
    // The descriptor is closed on exec, so the commands reach the file only through the output
    // streams the runner gives them.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Both streams go to the file, and the command's own status 3 comes back unchanged.
    EXPECT_EQ(Command::run_single_cmd_wirte_file(sh("echo o; echo e >&2; exit 3"), fd), 3);
    // The same descriptor is used again, so the first call must have left it open. The "a" passes
    // through the pipe and is written once, by cat.
    EXPECT_EQ(Command::run_mult_cmd_wirte_file({{"echo", "a"}, sh("cat; echo f >&2")}, fd), 0);
    ::close(fd);
    // The second call's lines follow the first's because both write through one open file and its
    // shared offset.
    EXPECT_EQ(vx::test::read_file(file), "o\ne\na\nf\n");

    ::testing::internal::CaptureStdout();
    // The capture redirects descriptor 1 itself, so it also catches what child processes write
    // there.
    const std::optional<int> single = Command::run_single_cmd_wirte_file(sh("echo o; echo e >&2"), STDOUT);
    const int piped = Command::run_mult_cmd_wirte_file({sh("echo a; echo early >&2"), sh("cat; echo f >&2")}, STDOUT);
    // Ends the capture before any check, so that a failure message is not swallowed by it.
    const std::string shown = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(single, 0);
    EXPECT_EQ(piped, 0);
    // An earlier command's error output reaches the console too, never the next command's input.
    EXPECT_EQ(shown.substr(0, 4), "o\ne\n");
    // The pipeline's two commands run at the same time, so the order of their lines is not fixed
    // and each is looked for by itself.
    EXPECT_NE(shown.find("a\n"), std::string::npos);
    EXPECT_NE(shown.find("early\n"), std::string::npos);
    EXPECT_NE(shown.find("f\n"), std::string::npos);
    // The sizes add up to 2 + 2 + 2 + 6 + 2 = 14; with every piece found above, this rules out
    // doubled or extra output.
    EXPECT_EQ(shown.size(), std::string("o\ne\na\nearly\nf\n").size());

    ::testing::internal::CaptureStdout();
    // PIPE keeps both streams off the console, yet the status still comes through.
    EXPECT_EQ(Command::run_single_cmd_wirte_file(sh("echo o; echo e >&2; exit 4"), PIPE), 4);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(StageCommand, TimeOutEndsTheGroupAndLeavesNothingRunning) {
    vx::test::TempDir dir("vx-stage-command");
    const std::string pids = (dir.path() / "pids").string();
    // The child leaves a grandchild in its group.
    const std::string script = "sleep 30 & echo $$ $! > " + pids + "; wait";
    // The shell writes its own pid and that of the background sleep, then waits well past 0.3
    // seconds. The time-out is not raised here but answered with an empty text.
    EXPECT_EQ(Command::run_single_cmd(sh(script), 0.3), "");
    std::ifstream in(pids);
    // The zeros stay if the file is missing, which the assertions below turn into a clear failure.
    pid_t group = 0, grandchild = 0;
    in >> group >> grandchild;
    // The shell's pid serves as the group's id, which holds because the runner starts the command
    // as leader of its own group.
    ASSERT_GT(group, 0);
    ASSERT_GT(grandchild, 0);
    // The group is signalled before the call returns; the kernel may take a moment to finish it.
    for (int i = 0; i < 200 && process::group_alive(group); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop allows 200 waits of 10 milliseconds, about 2 seconds. Had only the shell been
    // ended, the grandchild's 30-second sleep would still keep the group alive here.
    EXPECT_FALSE(process::group_alive(group));
}

TEST(StageCommand, LocaleCharacterSet) {
    // The spelling counts: the lower-case name is the answer for the plain C locale and for one
    // that is not installed, the upper-case one for a locale that names its character set.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"C", "utf-8"},
        {"POSIX", "utf-8"},
        {"C.UTF-8", "UTF-8"},
        {"xx_YY.not-installed", "utf-8"},
    };
    for (const auto& [locale, want] : cases) {
        // Set anew on each pass and restored at its end; the answers change from row to row, so
        // the character set must be worked out from the current environment on each call.
        const vx::test::ScopedEnv all("LC_ALL", locale);
        EXPECT_EQ(Command::locale_encoding(), want) << locale;
    }
}

}  // namespace
}  // namespace vx::upgrade
