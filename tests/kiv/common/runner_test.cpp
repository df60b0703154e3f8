// The runners of outside programs: results, log lines, folders and streams.
#include "kiv/common/runner.hpp"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/kiv_test_support.hpp"

namespace vx::kiv {
namespace {

using Lines = std::vector<std::string>;

// The script is passed as one argument to the shell, so pipes and redirections work although the
// runners take a list of words.
Command sh(const std::string& script) {
    return {"/bin/sh", "-c", script};
}

// The output ends in "two" without a line feed and one is added, while the blanks around "one"
// stay in the result.
TEST(Runner, OutputGetsItsFinalLineFeedAndEveryLineIsLogged) {
    testing::KivLog captured;
    const RunResult r = run_excute_program(sh("printf ' one \\ntwo'"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, " one \ntwo\n");
    EXPECT_EQ(r.error, "");
    // Log lines are trimmed, unlike the output itself. The command is shown as a quoted list: the
    // script holds single quotes, so it gets double ones, and its backslash is doubled.
    EXPECT_EQ(captured.lines(),
              (Lines{"DEBUG:Running... ['/bin/sh', '-c', \"printf ' one \\\\ntwo'\"]", "DEBUG:one", "DEBUG:two"}));
    // Empty output stays empty; the final line feed is added only when there is some text.
    EXPECT_EQ(shell_cmd(sh("true")), (std::pair<int, std::string>{0, ""}));
}

// The error stream may hold any bytes, and a failing status is returned as a value, not thrown.
TEST(Runner, ErrorOutputComesBackAsItsBytes) {
    testing::KivLog captured;
    const RunResult r = run_excute_program(sh("printf 'bad \\377\\r\\n' >&2; exit 3"));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.error, "bad \xff\r\n");
    // The log needs valid text, so the byte ff becomes the three bytes of the replacement
    // character U+FFFD and the line ending is cut, while r.error above keeps both.
    EXPECT_EQ(captured.lines().back(), "DEBUG:bad \xef\xbf\xbd");
    EXPECT_EQ(shell_cmd_err(sh("echo x >&2; exit 3")), (std::pair<int, std::string>{3, "x\n"}));
    // shell_cmd returns only standard output, so the error text is lost to its caller;
    // shell_cmd_err is the one that returns it.
    EXPECT_EQ(shell_cmd(sh("echo x >&2; exit 3")), (std::pair<int, std::string>{3, ""}));
}

TEST(Runner, ASignalGivesItsNegativeNumberAndBadOutputThrows) {
    // SIGTERM is signal 15, hence -15, which no normal exit status can equal.
    EXPECT_EQ(shell_cmd(sh("kill -TERM $$")).first, -15);
    // On standard output the same byte ff is an error, not a replacement character.
    EXPECT_THROW(shell_cmd(sh("printf '\\377'")), base::process::DecodeError);
}

// The failure is both logged and thrown, so a caller that catches it need not log it again.
TEST(Runner, AMissingProgramIsLoggedAndRaised) {
    testing::KivLog captured;
    EXPECT_THROW(shell_cmd({"/nonexistent/prog", "x"}), base::process::StartError);
    EXPECT_EQ(captured.messages("ERROR"), Lines{"Error running /nonexistent/prog: No such file or directory"});
}

// The folder is set for the child alone; the path of the test process is compared again after the
// calls to prove it.
TEST(Runner, ChildrenStartInTheRootFolderAndTheCommandKeepsItsOwn) {
    vx::test::TempDir dir("vx_kiv_runner");
    const auto before = std::filesystem::current_path();
    EXPECT_EQ(shell_cmd({"pwd"}).second, "/\n");
    EXPECT_EQ(std::filesystem::current_path(), before);
    base::process::Running child = excute_program({"pwd"}, dir.str());
    const base::process::Result r = child.wait();
    EXPECT_EQ(r.out, dir.str() + "\n");
    EXPECT_EQ(std::filesystem::current_path(), before);
    // A folder that can't be entered raises the same type as a program that can't be started.
    EXPECT_THROW(excute_program({"pwd"}, dir.str() + "/missing"), base::process::StartError);
    base::process::Running with_env =
        excute_program({"/bin/sh", "-c", "echo \"$KIV_TEST\""}, "/", base::process::Environment{{"KIV_TEST", "1"}});
    EXPECT_EQ(with_env.wait().out, "1\n");
}

TEST(Runner, AChattyChildDoesNotStall) {
    // Far more than a pipe holds, on both streams, while the caller waits.
    const std::string script = "head -c 3000000 /dev/zero | tr '\\0' a; head -c 3000000 /dev/zero | tr '\\0' b >&2";
    // Each stream carries 3000000 bytes. A wait that did not drain both would hang, because the
    // child blocks on a full pipe and never exits.
    base::process::Running child = excute_program(sh(script), "/");
    const base::process::Result r = child.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), 3000000u);
    EXPECT_EQ(r.err.size(), 3000000u);
    // The error stream is filled before anything reaches standard output, so reading the output to
    // its end first would block both sides.
    const RunResult whole = run_excute_program(sh("head -c 200000 /dev/zero | tr '\\0' b >&2; echo done"));
    EXPECT_EQ(whole.error.size(), 200000u);
    EXPECT_EQ(whole.output, "done\n");
}

// In a shared group, an interrupt typed at the terminal reaches the child as well as the command.
TEST(Runner, ChildrenShareTheCommandsProcessGroup) {
    EXPECT_EQ(shell_cmd(sh("ps -o pgid= -p $$ | tr -d ' '")).second, std::to_string(::getpgrp()) + "\n");
}

TEST(SyncToDisk, FiveFlushesWithAPauseAfterEach) {
    int flushes = 0, pauses = 0;
    // The first function reports whether a flush worked and the second stands in for the pause, so
    // the test need not wait.
    EXPECT_TRUE(sync_to_disk([&] { return ++flushes > 0; }, [&] { ++pauses; }));
    EXPECT_EQ(flushes, 5);
    EXPECT_EQ(pauses, 5);
    flushes = pauses = 0;
    // The first call gives 1 < 2 and is followed by a pause; the second gives 2 < 2, which is
    // false, and ends the loop at once without another pause.
    EXPECT_FALSE(sync_to_disk([&] { return ++flushes < 2; }, [&] { ++pauses; }));
    EXPECT_EQ(flushes, 2);
    EXPECT_EQ(pauses, 1);
}

TEST(SyncToDisk, TheRealSyncSucceeds) {
    EXPECT_TRUE(flush_data_to_disk());
}

}  // namespace
}  // namespace vx::kiv
