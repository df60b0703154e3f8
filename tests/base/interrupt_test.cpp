#include "base/interrupt.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/process.hpp"
#include "support/files.hpp"

namespace vx::base::interrupt {
namespace {

namespace fs = std::filesystem;
using vx::test::read_file;
using vx::test::TempDir;

// The grandchild's command line, which tells it from a later process given the same pid (pids
// wrap quickly on a busy machine with a small pid_max).
constexpr char kGrandchildSleep[] = "59.75";

// A process counts as gone once it has no entry, only a zombie entry, or an entry of another
// program that was given its pid.
bool process_gone(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream in(proc + "/stat");
    if (!in)
        return true;
    std::string line;
    std::getline(in, line);
    const auto paren = line.rfind(')');
    if (paren == std::string::npos || line.size() < paren + 3 || line[paren + 2] == 'Z')
        return true;
    std::ifstream cmdline_file(proc + "/cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(cmdline_file)), std::istreambuf_iterator<char>());
    return cmdline.find(std::string("sleep") + '\0' + kGrandchildSleep) == std::string::npos;
}

void append(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::app) << text;
}

// In the death-test child: starts `sh` in a new session with a grandchild that records its
// pid in `pid_file`, and has `signo` sent to the process once the grandchild runs. Steps of
// the clean-up write into `steps`; the released one never runs.
[[noreturn]] void interrupted_run(int signo, const fs::path& pid_file, const fs::path& steps) {
    install("vx-interrupt-test");
    Cleanup first([steps] { append(steps, "first "); });
    Cleanup released([steps] { append(steps, "released "); });
    Cleanup last([steps] { append(steps, "last "); });
    released.release();
    std::thread([signo, pid_file] {
        while (!fs::exists(pid_file) || fs::file_size(pid_file) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(::getpid(), signo);
    }).detach();
    process::Options options;
    options.new_session = true;
    options.out = process::Output::null();
    // The grandchild ignores SIGTERM: only the group's SIGKILL ends it.
    process::run({"/bin/sh", "-c", std::string("trap '' TERM; sleep ") + kGrandchildSleep + " & echo $! > \"$1\"; wait",
                  "sh", pid_file.string()},
                 options);
    // Not reached: the run's end is a safe point that waits for the handler's exit.
    std::_Exit(3);
}

struct SignalCase {
    int signo;
    int status;
    const char* line;
};

class InterruptTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(InterruptTest, EndsTheChildGroupsRunsTheStepsAndExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SignalCase c = GetParam();
    // The death-test child runs this body again in a new process: it works in the parent's folder.
    std::optional<TempDir> tmp;
    const char* inherited = std::getenv("VX_INTERRUPT_TEST_DIR");
    if (inherited == nullptr) {
        tmp.emplace();
        ::setenv("VX_INTERRUPT_TEST_DIR", tmp->path().c_str(), 1);
    }
    const fs::path dir = inherited != nullptr ? fs::path(inherited) : tmp->path();
    const fs::path pid_file = dir / "grandchild";
    const fs::path steps = dir / "steps";
    EXPECT_EXIT(interrupted_run(c.signo, pid_file, steps), ::testing::ExitedWithCode(c.status),
                std::string("^vx-interrupt-test: interrupted by ") + c.line + "\n$");
    // Newest step first; the released one not at all.
    EXPECT_EQ(read_file(steps), "last first ");
    const pid_t grandchild = std::stoi(read_file(pid_file));
    for (int i = 0; i < 200 && !process_gone(grandchild); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(process_gone(grandchild)) << grandchild;
    ::unsetenv("VX_INTERRUPT_TEST_DIR");
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest,
                         ::testing::Values(SignalCase{SIGINT, 130, "SIGINT"}, SignalCase{SIGTERM, 143, "SIGTERM"},
                                           SignalCase{SIGHUP, 129, "SIGHUP"}));

// A note the interrupted work left (a store it left unfinished) is the last line, after the
// closing line; cleared, it is gone.
TEST(InterruptClosingNote, ComesLast) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            install("vx-interrupt-test");
            set_closing_note("backup unfinished: the store /s holds no whole backup now");
            handle(SIGINT);
        },
        ::testing::ExitedWithCode(130),
        "^vx-interrupt-test: interrupted by SIGINT\nbackup unfinished: the store /s holds no whole backup now\n$");
    set_closing_note("x");
    EXPECT_EQ(closing_note(), "x");
    set_closing_note({});
    EXPECT_EQ(closing_note(), "");
}

TEST(InterruptNames, Signals) {
    EXPECT_EQ(signal_name(SIGINT), "SIGINT");
    EXPECT_EQ(signal_name(SIGTERM), "SIGTERM");
    EXPECT_EQ(signal_name(SIGHUP), "SIGHUP");
    EXPECT_EQ(signal_name(SIGQUIT), "SIGQUIT");
    EXPECT_EQ(signal_name(SIGUSR1), "signal " + std::to_string(SIGUSR1));
}

TEST(InterruptCheckpoint, WithoutAnInterruptReturnsAtOnce) {
    EXPECT_FALSE(requested());
    checkpoint();
    Cleanup step([] { FAIL() << "a step ran without an interrupt"; });
}

TEST(InterruptDescendants, ChildrenOfChildrenThroughProc) {
    process::Running child = process::start({"sh", "-c", "sleep 30 & sleep 30 & wait"});
    std::vector<pid_t> found;
    for (int i = 0; i < 100 && found.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        found = descendants({child.pid()});
    }
    EXPECT_EQ(found.size(), 2u);
    for (pid_t pid : found)
        ::kill(pid, SIGKILL);
    EXPECT_EQ(child.wait().status, 0);
    EXPECT_TRUE(descendants({child.pid()}).empty());
}

}  // namespace
}  // namespace vx::base::interrupt
