// The actors' runner on real programs.
#include "env_check/actor_common_methods/execute_cmd.hpp"

#include <signal.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/process.hpp"
#include "env_check/env_check_test_support.hpp"

namespace vx::env_check {
namespace {

using R = CmdResult;

// A process that is neither gone nor a zombie.
bool running(pid_t pid) {
    // The line reads `pid (name) state ...`, and the name may itself hold spaces and parentheses.
    // The last `)` is therefore sought, and the state letter stands two characters after it: in
    // `42 (a) b) Z 1` that is Z. A process that is gone has no such file, so the first read fails.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

Argv sh(const std::string& script) {
    return {"/bin/sh", "-c", script};
}

TEST(ExecuteCmd, StatusAndText) {
    struct Case {
        Argv cmd;
        bool show_error;
        R want;
    };
    // With show_error, any text on the error stream turns even an exit status of 0 into -1 and
    // replaces the output. Without it, that text is used only when the program fails. Every
    // failure gives -1, whatever the program's own status, and line breaks inside the text are
    // removed: "a\nb\n" becomes "ab". The lone byte 0xFF is not valid UTF-8, so the output cannot
    // be read as text.
    const std::vector<Case> cases{
        {sh("printf '  x\\n'"), true, {0, "x"}},
        {sh("echo out; echo warn >&2"), true, {-1, "warn"}},
        {sh("echo out; echo warn >&2"), false, {0, "out"}},
        {sh("echo out; exit 1"), true, {-1, ""}},
        {sh("printf 'a\\nb\\n' >&2; exit 3"), false, {-1, "ab"}},
        {{"/no/such/program"}, true, {-1, "execute cmd error"}},
        {sh("printf '\\377'"), true, {-1, "get result error"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExecuteCmd::execute_cmd(c.cmd, 30, false, c.show_error), c.want) << c.cmd.back();
}

TEST(ExecuteCmd, LogLines) {
    testing::LogCapture log;
    ExecuteCmd::execute_cmd(sh("exit 1"));
    // A failure with a silent error stream logs two errors: one with the empty text, then one with
    // the return code.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO:current execute command is < ['/bin/sh', '-c', 'exit 1']>",
                                                     "ERROR:command execute ERROR,Because:",
                                                     "ERROR:command execute ERROR,Because: returncode 1"}));
    log.clear();
    // A command given as one string is logged but not run: this runner takes a list of arguments.
    EXPECT_EQ(ExecuteCmd::execute_cmd("uname -r"), R(-1, "The input parameter is incorrect."));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO:current execute command is < uname -r>"});
    log.clear();
    ExecuteCmd::execute_cmd(Argv{"/no/such/program"});
    EXPECT_EQ(log.messages("ERROR"),
              std::vector<std::string>{"Command error : [Errno 2] No such file or directory: '/no/such/program'"});
}

TEST(ExecuteCmd, RaisingAndEmpty) {
    // The third argument turns a failed start into an exception; by default the same failure gives
    // -1 and a fixed text. An empty argument list throws even without it.
    EXPECT_THROW(ExecuteCmd::execute_cmd(Argv{"/no/such/program"}, 30, true), base::process::StartError);
    EXPECT_THROW(ExecuteCmd::execute_cmd(Argv{}), std::out_of_range);
    // A non-zero status is never thrown.
    EXPECT_EQ(ExecuteCmd::execute_cmd(sh("exit 2"), 30, true), R(-1, ""));
}

TEST(ExecuteCmd, TimeOutEndsTheJob) {
    vx::test::TempDir dir("vx_execute_cmd");
    const std::string pidfile = (dir.path() / "pid").string();
    testing::LogCapture log;
    // The child's own child stays in its process group; the time-out reaches it too.
    EXPECT_EQ(ExecuteCmd::execute_cmd(sh("sleep 30 & echo $! > " + pidfile + "; wait"), 0.3), R(-1, "time out"));
    // Searching backwards from position 0 can match only at the start, so this compares the prefix
    // and leaves out the temporary path that follows.
    EXPECT_EQ(log.messages("ERROR").back().rfind("Command timeout : ['/bin/sh', '-c', ", 0), 0u);
    std::ifstream in(pidfile);
    pid_t grandchild = 0;
    in >> grandchild;
    // If the pid had not been written in time, the value would be 0 and the next check would pass
    // without having looked at any process.
    ASSERT_GT(grandchild, 0);
    // A killed grandchild may remain a zombie until its new parent reaps it, which is why
    // `running` counts a zombie as ended.
    EXPECT_FALSE(running(grandchild));
    EXPECT_THROW(ExecuteCmd::execute_cmd(sh("sleep 30"), 0.2, true), base::process::TimeoutExpired);
}

TEST(ExecuteCmd, Pipelines) {
    testing::LogCapture log;
    const std::vector<Argv> df_grep{sh("printf 'a /dev/x\\nb\\n'"), {"grep", "/dev"}};
    EXPECT_EQ(ExecuteCmd::execute_cmd(df_grep), R(0, "a /dev/x"));
    const auto info = log.messages("INFO");
    ASSERT_EQ(info.size(), 2u);
    // The log shows the command as a Python list: an argument containing single quotes is put in
    // double quotes, and its backslashes are doubled.
    EXPECT_EQ(info[0],
              "current execute command is < [['/bin/sh', '-c', \"printf 'a /dev/x\\\\nb\\\\n'\"], "
              "['grep', '/dev']]>");
    EXPECT_EQ(info[1], "current execute command has a pipe character");

    // Judged by the last program alone.
    EXPECT_EQ(ExecuteCmd::execute_cmds({sh("exit 1"), sh("echo ok")}), R(0, "ok"));
    EXPECT_EQ(ExecuteCmd::execute_cmds({sh("echo x"), sh("cat >/dev/null; echo bad >&2; exit 4")}), R(-1, "bad"));
    EXPECT_EQ(ExecuteCmd::execute_cmds({sh("echo x"), {"/no/such/program"}}), R(-1, "execute cmd error"));
    // An empty pipeline returns a failure, whereas an empty single command throws.
    EXPECT_EQ(ExecuteCmd::execute_cmds({}), R(-1, "get result error"));
    // The first program reads end of input at once.
    EXPECT_EQ(ExecuteCmd::execute_cmds({{"cat"}, {"wc", "-c"}}), R(0, "0"));

    log.clear();
    // Neither program ends by itself, so the limit covers the pipeline as a whole. The one error
    // line gives the full list first, then the single command whose wait ran out.
    EXPECT_EQ(ExecuteCmd::execute_cmds({sh("sleep 30"), sh("sleep 30")}, 0.3), R(-1, "time out"));
    const auto errors = log.messages("ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "Command timeout : [['/bin/sh', '-c', 'sleep 30'], ['/bin/sh', '-c', 'sleep 30']] , "
              "Command '['/bin/sh', '-c', 'sleep 30']' timed out after 0.3 seconds");
}

TEST(ExecuteCmdBackup, StatusAndOutputWithoutShell) {
    EXPECT_EQ(ExecuteCmd::execute_cmd_backup("echo abc"), R(0, "abc"));
    // Unlike `execute_cmd`, this runner passes on the program's own status, 3 here, and leaves out
    // the error stream. The quotes are resolved while the line is split, so `exit 3` arrives as
    // one argument.
    EXPECT_EQ(ExecuteCmd::execute_cmd_backup("sh -c 'exit 3'"), R(3, ""));
    // Only the line breaks at the end are cut. The spaces on both sides stay, whereas
    // `execute_cmd` trims them.
    EXPECT_EQ(ExecuteCmd::execute_cmd_backup("printf '  a b  \\n\\n'"), R(0, "a b  "));
    EXPECT_EQ(ExecuteCmd::execute_cmd_backup("sh -c 'echo only-err >&2; exit 2'"), R(2, ""));
    // Shell syntax is refused: nothing runs.
    vx::test::TempDir dir("vx_backup_refused");
    const std::string marker = (dir.path() / "marker").string();
    // Five of these lines would create the marker if a shell ran them, so its absence afterwards
    // shows that they were refused and not run in part. The unclosed quote and the empty line are
    // refused with the same result.
    for (const std::string& line :
         std::vector<std::string>{"echo a; touch " + marker, "echo a | tee " + marker, "echo $(touch " + marker + ")",
                                  "touch " + marker + " &", "echo 'open", "echo a > " + marker, ""})
        EXPECT_EQ(ExecuteCmd::execute_cmd_backup(line), R(-1, "")) << line;
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The marker text of a shell-based runner is output like any other.
    EXPECT_EQ(ExecuteCmd::execute_cmd_backup("echo 'x##noirasseT##y'"), R(0, "x##noirasseT##y"));
    EXPECT_EQ(ExecuteCmd::execute_cmd_backup("sleep 30", 0.3).first, -1);
}

TEST(ExecuteCmdBackup, MovesFolderContentsInProcess) {
    vx::test::TempDir dir("vx_backup_move");
    namespace fs = std::filesystem;
    const fs::path from = dir.path() / "from dir", to = dir.path() / "to";
    fs::create_directories(from / "sub");
    fs::create_directories(to);
    std::ofstream(from / "a.repo") << "a";
    std::ofstream(from / "b.repo") << "b";
    std::ofstream(from / ".hidden") << "h";
    std::ofstream(from / "sub" / "c") << "c";
    // The folder's name holds a space and is quoted, while the `*` stands outside the quotes, so
    // the pattern must expand although the name before it is taken literally.
    const std::string line = "mv '" + from.string() + "'/* " + to.string() + "/";
    EXPECT_EQ(ExecuteCmd::execute_cmd_backup(line), R(0, ""));
    EXPECT_TRUE(fs::exists(to / "a.repo"));
    EXPECT_TRUE(fs::exists(to / "b.repo"));
    EXPECT_TRUE(fs::exists(to / "sub" / "c"));
    // "*" does not match dot files, as in sh.
    EXPECT_TRUE(fs::exists(from / ".hidden"));
    EXPECT_FALSE(fs::exists(from / "a.repo"));
    // Nothing left to match: the pattern stays as written and the move fails, as mv's would.
    EXPECT_EQ(ExecuteCmd::execute_cmd_backup(line), R(1, ""));
}

}  // namespace
}  // namespace vx::env_check
