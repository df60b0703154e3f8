/*
 * Drives the process layer with real children: run for one program, start and wait for one left
 * running, run_pipeline for a chain, and the decoding helpers on fixed bytes. A test fills an
 * Options, launches a small script and checks the status, the streams and, for time-outs, the time
 * taken. A status is the exit code, or the negated signal number if a signal ended the child.
 * Several tests end by asserting that this process has no children, so a child left behind by one
 * test can make a later one fail.
 */
#include "base/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "support/files.hpp"

namespace vx::base::process {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The absolute path keeps the shell within reach whatever PATH a test puts into the child's
// environment.
Argv sh(const std::string& script) {
    return {"/bin/sh", "-c", script};
}

using vx::test::read_file;
using vx::test::TempDir;

// A process counts as gone once it has no entry or only a zombie entry left.
bool process_gone(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    if (!in)
        return true;
    std::string line;
    std::getline(in, line);
    // The program name stands in parentheses and may itself hold spaces or a closing parenthesis,
    // so the last one is searched for. In "7 (a) b) S 1" the state letter is two characters after
    // it.
    auto paren = line.rfind(')');
    // The process can vanish between opening the entry and reading it, which leaves the line
    // empty; that counts as gone too.
    if (paren == std::string::npos || paren + 2 >= line.size())
        return true;
    char state = line[paren + 2];
    return state == 'Z' || state == 'X';
}

// Every child the library started has been reaped.
void expect_no_children_left() {
    // errno is cleared so that an old ECHILD cannot satisfy the check. waitpid would return 0 for
    // a child still running and a pid for one that has ended but was not collected; only having no
    // child at all gives -1 with ECHILD.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// ---- running one program ------------------------------------------------

TEST(ProcessRun, ExitStatusAndSignalsAsReturncode) {
    // In the scripts $$ is the shell's own pid, so the signal ends the very process whose status
    // is reported.
    struct Case {
        const char* script;
        int status;
    } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", -SIGTERM}, {"kill -KILL $$", -SIGKILL}};
    for (const auto& c : cases) {
        Result r = run(sh(c.script));
        EXPECT_EQ(r.status, c.status) << c.script;
        EXPECT_FALSE(r.timed_out);
        EXPECT_FALSE(r.start_failed);
        EXPECT_EQ(r.ok(), c.status == 0);
    }
    expect_no_children_left();
}

TEST(ProcessRun, CapturesMegabytesOnBothStreamsWithoutDeadlock) {
    Options o;
    o.timeout = 60s;
    // Both streams carry far more than a pipe can hold, so reading one to its end before the other
    // would leave the child stuck on a full pipe. The shell's wait holds it until the background
    // half has written everything.
    Result r = run(sh("head -c 4000000 /dev/zero | tr '\\0' e >&2 & head -c 3000000 /dev/zero | tr '\\0' o; wait"), o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(3000000, 'o'));
    EXPECT_EQ(r.err, std::string(4000000, 'e'));
}

TEST(ProcessRun, FeedsMegabytesOfInputWhileReading) {
    std::string data;
    // Counting lines makes each stretch of the data different, so a lost, repeated or swapped
    // chunk shows in the comparison, which a single repeated letter would hide.
    for (int i = 0; data.size() < 3000000; ++i)
        data += std::to_string(i) + "\n";
    Options o;
    o.input = Input::data(data);
    o.timeout = 60s;
    // cat answers while it reads, and the error stream fills at the same time.
    Result r = run(sh("head -c 2000000 /dev/zero >&2 & cat; wait"), o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, data);
    EXPECT_EQ(r.err.size(), 2000000u);
}

TEST(ProcessRun, ChildThatIgnoresItsInputIsNoError) {
    Options o;
    // The child closes its input at once, so writing these 2 MB hits a pipe without a reader. That
    // must neither end the caller through SIGPIPE nor change the child's status.
    o.input = Input::data(std::string(2000000, 'x'));
    o.timeout = 60s;
    Result r = run(sh("exec 0<&-; echo done"), o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "done\n");
    // Our own thread survived the broken pipe and may run again.
    EXPECT_EQ(run(sh("exit 0"), o).status, 0);
}

// Empty data and the null input both give cat an immediate end of input. If the write end stayed
// open, cat would wait until the time limit instead.
TEST(ProcessRun, InputVariants) {
    TempDir tmp;
    std::ofstream(tmp.path() / "in") << "from file";
    struct Case {
        Input input;
        std::string expect;
    } cases[] = {{Input::data(""), ""}, {Input::null(), ""}, {Input::file(tmp.path() / "in"), "from file"}};
    for (auto& c : cases) {
        Options o;
        o.input = c.input;
        o.timeout = 20s;
        Result r = run({"cat"}, o);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.expect);
    }
}

TEST(ProcessRun, OutputDestinations) {
    TempDir tmp;
    const fs::path file = tmp.path() / "out.txt";
    {
        Options o;
        // With the append flag false the file starts afresh, and 0600 is the mode it is created
        // with. Output sent to a file does not show up in the result as well, hence the empty out.
        o.out = Output::file(file, false, 0600);
        Result r = run(sh("echo to-file; echo warn >&2"), o);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "warn\n");
        EXPECT_EQ(read_file(file), "to-file\n");
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        o.out = Output::file(file, true);
        run(sh("echo more"), o);
        EXPECT_EQ(read_file(file), "to-file\nmore\n");
    }
    {
        Options o;
        // Both streams share one destination, so the lines arrive in the order they were written,
        // and err stays empty.
        o.err = Output::to_stdout();
        Result r = run(sh("echo a; echo b >&2; echo c"), o);
        EXPECT_EQ(r.out, "a\nb\nc\n");
        EXPECT_EQ(r.err, "");
    }
    {
        Options o;
        o.out = Output::null();
        o.err = Output::null();
        Result r = run(sh("echo a; echo b >&2"), o);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    {
        FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        Options o;
        o.out = Output::fd(::fileno(f));
        // The child writes through the same open file description, which moves the shared offset
        // to 6; reading the text back therefore needs the rewind first.
        run(sh("printf via-fd"), o);
        // The descriptor stays open and ours.
        std::rewind(f);
        // The zeroed buffer and the read of at most one byte less than its size keep the text
        // terminated for the string comparison.
        char buf[16] = {};
        EXPECT_EQ(std::fread(buf, 1, sizeof buf - 1, f), 6u);
        EXPECT_STREQ(buf, "via-fd");
        std::fclose(f);
    }
}

TEST(ProcessRun, WorkingFolderAndEnvironment) {
    TempDir tmp;
    Options o;
    o.cwd = tmp.path();
    // This replaces the inherited environment rather than adding to it: env below prints just
    // these two entries, in order of name although PATH is given second. The value reaches the
    // program with its spaces and the dollar sign untouched.
    o.env = Environment{{"VX_PROBE", "a b $c"}, {"PATH", "/usr/bin:/bin"}};
    Result r = run(sh("pwd; printf '%s\\n' \"$VX_PROBE\""), o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, fs::canonical(tmp.path()).string() + "\na b $c\n");
    Result listing = run({"env"}, o);
    EXPECT_EQ(listing.out, "PATH=/usr/bin:/bin\nVX_PROBE=a b $c\n");

    // Without PATH in the environment the default search path applies.
    Options bare;
    bare.env = Environment{};
    Result r2 = run({"sh", "-c", "echo ok"}, bare);
    EXPECT_EQ(r2.out, "ok\n");
}

// The bound applies to files the child writes, not to its pipes. head wants 5000 bytes, the kernel
// stops it at 1000 and sends SIGXFSZ, and since exec made head the started process, that signal
// becomes the status. The signal's default action can dump core, so the absence of a core file is
// checked as well.
TEST(ProcessRun, FileSizeLimitStopsTheChildAtTheBound) {
    TempDir tmp;
    Options o;
    o.cwd = tmp.path();
    o.env = Environment{{"VX_PROBE", "set"}, {"PATH", "/usr/bin:/bin"}};
    o.file_size_limit = 1000;
    // The child is set up as any other: folder, environment, streams.
    Result r = run(sh("pwd; echo \"$VX_PROBE\"; echo oops >&2; exec head -c 5000 /dev/zero > big"), o);
    EXPECT_EQ(r.status, -SIGXFSZ);
    EXPECT_EQ(r.out, fs::canonical(tmp.path()).string() + "\nset\n");
    EXPECT_EQ(r.err, "oops\n");
    EXPECT_EQ(fs::file_size(tmp.path() / "big"), 1000u);
    EXPECT_FALSE(fs::exists(tmp.path() / "core"));

    // Below the bound nothing changes; input and a new session work as well.
    o.file_size_limit = 1 << 20;
    o.new_session = true;
    o.input = Input::data("abc");
    // The sixth field of the stat entry is the session id. It equals the shell's pid only if the
    // shell leads its own session, so the two printed lines must match.
    Result small = run(sh("cat > small; cut -d' ' -f6 /proc/$$/stat; echo $$"), o);
    ASSERT_EQ(small.status, 0) << small.err;
    const std::vector<std::string> lines = vx::base::text::split(vx::base::text::strip(small.out), "\n");
    ASSERT_EQ(lines.size(), 2u) << small.out;
    EXPECT_EQ(lines[0], lines[1]) << "the child leads its own session";
    EXPECT_EQ(fs::file_size(tmp.path() / "small"), 3u);
}

// printf repeats its format for each argument left over, so the bars show where one argument ends.
// A shell in between would have expanded "$HOME" and "*" and removed the quotes.
TEST(ProcessRun, ArgumentsReachTheProgramUnexpanded) {
    Result r = run({"printf", "%s|", "$HOME", "a b", "*", "'q'"});
    EXPECT_EQ(r.out, "$HOME|a b|*|'q'|");
}

// Status 127 means that the program or the working folder does not exist; 126 means that it was
// found but cannot be run, or that an argument holds a null byte. When the folder is at fault, the
// message names the folder and not the program. The null-byte argument is built with an explicit
// length of 3, as the literal would otherwise end after "a".
TEST(ProcessRun, StartFailures) {
    TempDir tmp;
    const fs::path plain = tmp.path() / "not-executable";
    std::ofstream(plain) << "#!/bin/sh\n";
    ::chmod(plain.c_str(), 0644);
    struct Case {
        Argv argv;
        std::optional<fs::path> cwd;
        int status;
        std::string error;
    } cases[] = {
        {{"vx-no-such-program", "x"}, {}, 127, "[Errno 2] No such file or directory: 'vx-no-such-program'"},
        {{(tmp.path() / "missing").string()},
         {},
         127,
         "[Errno 2] No such file or directory: '" + (tmp.path() / "missing").string() + "'"},
        {{plain.string()}, {}, 126, "[Errno 13] Permission denied: '" + plain.string() + "'"},
        {{"echo", std::string("a\0b", 3)}, {}, 126, "embedded null byte"},
        {{"echo"},
         tmp.path() / "gone",
         127,
         "[Errno 2] No such file or directory: '" + (tmp.path() / "gone").string() + "'"},
    };
    // The same with a file-size bound, which starts the child another way.
    for (const std::optional<std::uint64_t> limit :
         {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(4096)}) {
        for (const auto& c : cases) {
            Options o;
            o.cwd = c.cwd;
            o.file_size_limit = limit;
            Result r = run(c.argv, o);
            EXPECT_TRUE(r.start_failed) << c.error;
            EXPECT_EQ(r.status, c.status) << c.error;
            EXPECT_NE(r.status, 0);
            EXPECT_FALSE(r.ok());
            EXPECT_EQ(r.start_error, c.error);
        }
    }
    // An empty argument list is thrown as a caller's mistake, unlike the failures above, which
    // come back in the result.
    EXPECT_THROW(run({}), std::invalid_argument);
    EXPECT_THROW(find_program("vx-no-such-program"), StartError);
    // The search uses the PATH passed in, not the caller's own, and moves past a folder that does
    // not exist to the next entry.
    EXPECT_EQ(find_program("sh", Environment{{"PATH", "/nonexistent:/bin"}}), fs::path("/bin/sh"));
}

// ---- time-outs --------------------------------------------------------------

TEST(ProcessTimeout, EndsChildAndWholeGroupIncludingTermIgnoringGrandchild) {
    TempDir tmp;
    const fs::path pidfile = tmp.path() / "grandchild";
    Options o;
    // The child's own session gives it a process group apart from the test's, so signalling the
    // whole group does not reach the test itself.
    o.new_session = true;
    // Long enough for the script to note its grandchild even on a busy machine.
    o.timeout = 2s;
    const auto t0 = std::chrono::steady_clock::now();
    // An ignored signal stays ignored across exec, so the shells and their sleeps all disregard
    // SIGTERM, and only SIGKILL can end them. $! is the pid of the background subshell, which is
    // looked up afterwards to show that the group was reached and not just the direct child.
    Result r = run(sh("trap '' TERM; (trap '' TERM; sleep 60) & echo $! > " + pidfile.string() + "; sleep 60"), o);
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, -SIGKILL);
    EXPECT_FALSE(r.ok());
    EXPECT_LT(elapsed, 2s + 5s);
    const std::string pid_text = read_file(pidfile);
    ASSERT_FALSE(pid_text.empty());
    const pid_t grandchild = std::stoi(pid_text);
    // The grandchild may take a moment to be collected by its new parent.
    for (int i = 0; i < 1000 && !process_gone(grandchild); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(process_gone(grandchild));
    expect_no_children_left();
}

// The shell exits with 0 at once, but its background sleep inherited the output pipe, so the end
// of output never comes within the limit. The exit status 0 must not survive that, so the time-out
// status takes its place.
TEST(ProcessTimeout, ChildThatExitedZeroButLeftThePipeOpenIsNotSuccess) {
    Options o;
    o.new_session = true;
    o.timeout = 300ms;
    Result r = run(sh("sleep 60 & echo started"), o);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, kStatusTimedOut);
    EXPECT_EQ(r.out, "started\n");  // what was read before the deadline
}

TEST(ProcessTimeout, GroupAlreadyGoneIsNoError) {
    // With SIGCHLD ignored the kernel collects the killed child at once, so its process group is
    // gone before it is signalled.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // The old setting is restored after the run. If SIGCHLD stayed ignored, later tests could no
    // longer collect their children's exit statuses.
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
    Options o;
    o.new_session = true;
    o.timeout = 300ms;
    // With the child already collected by the kernel, waiting for it yields no status. The result
    // still has to carry one, and it must not be 0.
    Result r = run({"sleep", "60"}, o);
    ::sigaction(SIGCHLD, &old, nullptr);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.ok());
    ASSERT_TRUE(r.status.has_value());
    EXPECT_NE(*r.status, 0);
}

TEST(ProcessTimeout, WithoutNewSessionOnlyTheChildIsKilled) {
    // Without a session of its own the child shares the test's process group, so a signal to the
    // group would end the test as well.
    Options o;
    o.timeout = 300ms;
    Result r = run({"sleep", "60"}, o);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, -SIGKILL);
    expect_no_children_left();
}

// No value and infinity both mean no limit, while a negative number becomes a limit of zero, that
// is, a deadline that has already passed.
TEST(ProcessTimeout, SecondsConversion) {
    EXPECT_EQ(seconds(std::nullopt), std::nullopt);
    EXPECT_EQ(seconds(1.5), std::optional<Duration>(1500ms));
    EXPECT_EQ(seconds(-3), std::optional<Duration>(Duration::zero()));
    EXPECT_EQ(seconds(std::numeric_limits<double>::infinity()), std::nullopt);
}

// The limit is printed without padding zeros or an exponent: 1, 0.3 and 600 appear just as
// written.
TEST(ProcessTimeout, TimeoutExpiredText) {
    EXPECT_STREQ(TimeoutExpired({"sleep", "5"}, 1).what(), "Command '['sleep', '5']' timed out after 1 seconds");
    EXPECT_STREQ(TimeoutExpired({"it's"}, 0.3).what(), "Command '[\"it's\"]' timed out after 0.3 seconds");
    EXPECT_STREQ(TimeoutExpired({"x"}, 600).what(), "Command '['x']' timed out after 600 seconds");
}

// ---- pipelines --------------------------------------------------------------

TEST(ProcessPipeline, PassesOutputAlong) {
    Options o;
    o.timeout = 20s;
    PipelineResult p = run_pipeline({{"printf", "b\\na\\nc\\n"}, {"sort"}, {"head", "-n", "2"}}, o);
    ASSERT_EQ(p.stages.size(), 3u);
    EXPECT_EQ(p.last().out, "a\nb\n");
    EXPECT_TRUE(p.ok());
    expect_no_children_left();
}

TEST(ProcessPipeline, FirstStageReadsEndOfInput) {
    Options o;
    // cat ends only when every write end of its input is closed. A copy that leaked into another
    // stage would keep it waiting until the limit, and timed_out would be set.
    o.input = Input::data("");
    o.timeout = 20s;
    PipelineResult p = run_pipeline({{"cat"}, {"wc", "-c"}}, o);
    EXPECT_FALSE(p.timed_out);
    EXPECT_EQ(p.last().out, "0\n");
}

TEST(ProcessPipeline, ReportsFailingEarlierStageWithItsErrorOutput) {
    Options o;
    o.timeout = 20s;
    // The last stage succeeds and delivers its output, so last() alone looks fine. failed_stage()
    // finds index 0, and that is enough to make ok() false for the pipeline.
    PipelineResult p = run_pipeline({sh("echo x; echo oops >&2; exit 4"), {"cat"}}, o);
    ASSERT_EQ(p.stages.size(), 2u);
    EXPECT_EQ(p.last().status, 0);
    EXPECT_EQ(p.last().out, "x\n");
    EXPECT_EQ(p.stages[0].status, 4);
    EXPECT_EQ(p.stages[0].err, "oops\n");
    EXPECT_EQ(p.failed_stage(), std::optional<std::size_t>(0));
    EXPECT_FALSE(p.ok());
}

TEST(ProcessPipeline, EarlierStageEndedByBrokenPipeIsNoFailure) {
    Options o;
    o.timeout = 20s;
    // head leaves after one line, and yes is then ended by SIGPIPE, the normal end of such a
    // chain, so this signal does not count as a failure. It arrives only if nobody else holds the
    // read end, the caller included; otherwise yes would block on a full pipe.
    PipelineResult p = run_pipeline({{"yes"}, {"head", "-n", "1"}}, o);
    EXPECT_EQ(p.last().out, "y\n");
    EXPECT_EQ(p.stages[0].status, -SIGPIPE);
    EXPECT_EQ(p.failed_stage(), std::nullopt);
}

// The first stage writes 1 MB of error output before its "done". If its error pipe were left
// unread until the last stage ended, both stages would wait on each other.
TEST(ProcessPipeline, DrainsErrorOutputOfEveryStage) {
    Options o;
    o.timeout = 30s;
    PipelineResult p =
        run_pipeline({sh("head -c 1000000 /dev/zero >&2; echo done"), sh("cat; head -c 500000 /dev/zero >&2")}, o);
    ASSERT_FALSE(p.timed_out);
    EXPECT_EQ(p.last().out, "done\n");
    EXPECT_EQ(p.stages[0].err.size(), 1000000u);
    EXPECT_EQ(p.stages[1].err.size(), 500000u);
}

TEST(ProcessPipeline, LaterStageThatCannotStartEndsTheEarlierOnes) {
    Options o;
    o.new_session = true;
    o.timeout = 20s;
    o.kill_grace = 100ms;
    const auto t0 = std::chrono::steady_clock::now();
    // Starting stops at the stage that fails, so cat gets no entry and two stages remain. The
    // sleep, already running, is ended instead of being waited for.
    PipelineResult p = run_pipeline({{"sleep", "60"}, {"vx-no-such-program"}, {"cat"}}, o);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    ASSERT_EQ(p.stages.size(), 2u);
    EXPECT_TRUE(p.stages[1].start_failed);
    EXPECT_EQ(p.stages[1].status, kStatusNotFound);
    EXPECT_EQ(p.stages[0].status, -SIGKILL);
    // The sleep's -SIGKILL is only a consequence of stage 1 not starting, so the stage reported is
    // 1 although stage 0 has a nonzero status as well.
    EXPECT_EQ(p.failed_stage(), std::optional<std::size_t>(1));
    expect_no_children_left();
}

TEST(ProcessPipeline, TimeoutEndsEveryStage) {
    Options o;
    o.new_session = true;
    o.timeout = 300ms;
    PipelineResult p = run_pipeline({{"sleep", "60"}, {"cat"}}, o);
    EXPECT_TRUE(p.timed_out);
    ASSERT_EQ(p.stages.size(), 2u);
    // Once the sleep is killed, cat may see the end of its input and exit with 0 by itself. Its
    // stage must still read as timed out with a nonzero status, so no particular signal is
    // expected here.
    for (const auto& s : p.stages) {
        EXPECT_TRUE(s.timed_out);
        EXPECT_NE(s.status, 0);
    }
    EXPECT_EQ(p.failed_stage(), std::optional<std::size_t>(0));
    expect_no_children_left();
}

TEST(ProcessPipeline, EmptyArgumentsAreRejected) {
    EXPECT_THROW(run_pipeline({}), std::invalid_argument);
    EXPECT_THROW(run_pipeline({{"true"}, {}}), std::invalid_argument);
}

// ---- decoding ---------------------------------------------------------------

TEST(ProcessDecode, Utf8FaultsUsePythonTexts) {
    // The reported range covers the part of a sequence that was still valid: E4 followed by x
    // faults at byte 0 alone, E4 B8 followed by x at bytes 0-1. A surrogate (ED A0), a value above
    // U+10FFFF (F4 90) and an overlong form (E0 80) are already refused at the second byte, so
    // only the lead byte is named. Literals are split before "b", which would otherwise be read as
    // another hex digit.
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"\xff", "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"},
        {"a\x80"
         "b",
         "'utf-8' codec can't decode byte 0x80 in position 1: invalid start byte"},
        {"\xc0\xaf", "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte"},
        {"\xe4x", "'utf-8' codec can't decode byte 0xe4 in position 0: invalid continuation byte"},
        {"\xe4\xb8x", "'utf-8' codec can't decode bytes in position 0-1: invalid continuation byte"},
        {"ab\xe4\xb8", "'utf-8' codec can't decode bytes in position 2-3: unexpected end of data"},
        {"ab\xe4", "'utf-8' codec can't decode byte 0xe4 in position 2: unexpected end of data"},
        {"\xed\xa0\x80", "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
        {"\xf4\x90\x80\x80", "'utf-8' codec can't decode byte 0xf4 in position 0: invalid continuation byte"},
        {"\xf0\x9f\x98", "'utf-8' codec can't decode bytes in position 0-2: unexpected end of data"},
        {"\xe0\x80", "'utf-8' codec can't decode byte 0xe0 in position 0: invalid continuation byte"},
        {"ok\xc3\xa9\xff", "'utf-8' codec can't decode byte 0xff in position 4: invalid start byte"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(is_utf8(c.bytes)) << c.text;
        try {
            check_utf8(c.bytes);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const DecodeError& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
        EXPECT_THROW(decode(c.bytes, "utf-8"), DecodeError);
    }
    // The valid samples cover characters of one to four bytes, and the noncharacter U+FFFF, which
    // is accepted. "UTF8" names the same encoding as "utf-8".
    for (std::string ok :
         {"", "plain", "caf\xc3\xa9", "\xe4\xbd\xa0\xe5\xa5\xbd", "\xf0\x9f\x98\x80", "\xef\xbf\xbf"}) {
        EXPECT_TRUE(is_utf8(ok));
        EXPECT_EQ(decode(ok, "UTF8"), ok);
    }
}

// Each fault range gives one replacement mark, not each byte: the cut-off E4 B8 becomes a single
// mark. In ED A0 80 the lead byte is a fault alone, and A0 and 80 then fail as start bytes, which
// makes three. Ignoring drops the same ranges.
TEST(ProcessDecode, ReplaceAndIgnoreFollowTheFaultRanges) {
    struct Case {
        std::string bytes, replaced, ignored;
    } cases[] = {
        {"a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b",
         "ab"},
        {"\xe4\xb8x", "\xef\xbf\xbdx", "x"},
        {"\xf0\x9f\x98", "\xef\xbf\xbd", ""},
        {"\xed\xa0\x80z", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz", "z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.bytes, "utf-8", DecodeErrors::Replace), c.replaced);
        EXPECT_EQ(decode(c.bytes, "utf-8", DecodeErrors::Ignore), c.ignored);
    }
}

TEST(ProcessDecode, OtherEncodings) {
    EXPECT_EQ(decode("caf\xe9", "latin-1"), "caf\xc3\xa9");
    EXPECT_EQ(decode("\xc4\xe3\xba\xc3", "gbk"), "\xe4\xbd\xa0\xe5\xa5\xbd");
    // The "-sig" form drops a leading byte order mark (EF BB BF) and does not pass it on as a
    // character.
    EXPECT_EQ(decode("\xef\xbb\xbfhi", "utf-8-sig"), "hi");
    try {
        decode("ab\x81", "ascii");
        ADD_FAILURE();
    } catch (const DecodeError& e) {
        EXPECT_STREQ(e.what(), "'ascii' codec can't decode byte 0x81 in position 2: ordinal not in range(128)");
    }
    // An unknown name is a LookupError and not a DecodeError, so a caller can tell a wrong setting
    // from bad data.
    try {
        decode("x", "nosuchenc");
        ADD_FAILURE();
    } catch (const LookupError& e) {
        EXPECT_STREQ(e.what(), "unknown encoding: nosuchenc");
    }
    EXPECT_THROW(decode("\xff", "gbk"), DecodeError);
}

TEST(ProcessDecode, UniversalNewlines) {
    // A pair "\r\n" counts as one line end and a lone "\r" as one too: "\r\r\n\n" splits into
    // "\r", "\r\n" and "\n" and so gives three. A final "\r" with nothing after it is converted as
    // well.
    struct Case {
        std::string in, out;
    } cases[] = {{"", ""},
                 {"a\r\nb\rc\n", "a\nb\nc\n"},
                 {"\r\r\n\n", "\n\n\n"},
                 {"end\r", "end\n"},
                 {"no newline", "no newline"}};
    for (const auto& c : cases)
        EXPECT_EQ(normalize_newlines(c.in), c.out);
    EXPECT_EQ(decode_text("a\r\nb"), "a\nb");
    EXPECT_THROW(decode_text("\xff\r\n"), DecodeError);
}

TEST(ProcessStart, ReturnsWhileTheChildRunsAndWaitReadsBothStreams) {
    const auto before = std::chrono::steady_clock::now();
    // The child sleeps for 0.3 seconds first, so returning within 250 ms shows that start did not
    // wait for its end. The 2 MB on each stream then have to be read side by side by wait(), or
    // the child would block.
    Running child = start({"sh", "-c", "sleep 0.3; head -c 2000000 /dev/zero; head -c 2000000 /dev/zero >&2; exit 4"});
    EXPECT_LT(std::chrono::steady_clock::now() - before, 250ms);
    EXPECT_GT(child.pid(), 0);
    const Result r = child.wait();
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out.size(), 2000000u);
    EXPECT_EQ(r.err.size(), 2000000u);
    // The child is collected by the first wait(), so a second one is refused as misuse and does
    // not return a stale result.
    EXPECT_THROW(child.wait(), std::logic_error);
}

// Each child is reported as it runs and again just before it is reaped, while its pid is still
// its own (a zombie that nothing else can take), in every stage of a pipeline.
TEST(ProcessRun, ChildrenAreReportedBeforeTheyAreReaped) {
    std::vector<pid_t> spawned, reaped;
    Options o;
    o.on_spawn = [&](pid_t pid) { spawned.push_back(pid); };
    o.on_reap = [&](pid_t pid) {
        siginfo_t info{};
        // WNOWAIT looks at the ended child without collecting it. With WNOHANG a child still
        // running would also return 0 but leave si_pid at 0, so the pid comparison is what proves
        // that it has ended and is still there.
        EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
        EXPECT_EQ(info.si_pid, pid) << "reported after its end was collected";
        reaped.push_back(pid);
    };
    EXPECT_EQ(run({"true"}, o).status, 0);
    EXPECT_TRUE(run_pipeline({{"echo", "x"}, {"cat"}}, o).ok());
    EXPECT_EQ(spawned.size(), 3u);
    // Comparing the lists whole checks the order as well: a pipeline's children are reported as
    // reaped in the order they were started.
    EXPECT_EQ(reaped, spawned);
    expect_no_children_left();
}

TEST(ProcessStart, AStartFailureThrowsAndAnUnwaitedChildIsEnded) {
    EXPECT_THROW(start({"/nonexistent/prog"}), StartError);
    Options fed;
    // start refuses input given as data with invalid_argument, even though the program itself
    // could run.
    fed.input = Input::data("x");
    EXPECT_THROW(start({"true"}, fed), std::invalid_argument);
    pid_t pid = 0;
    {
        // The object goes out of scope without wait(), so its destructor has to end the sleep and
        // collect it. The pid is kept outside the block to check this afterwards.
        Running child = start({"sleep", "30"});
        pid = child.pid();
    }
    // Reaped: no longer our child.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
}

// A runner killed outright (SIGKILL, which nothing of its own can answer) while its child runs:
// with end_with_caller the child goes with it, without it the child runs on. This test takes in
// the orphans as a subreaper, so that it can wait for the child of the killed runner.
TEST(ProcessRun, AChildThatEndsWithItsCallerGoesWhenTheCallerIsKilled) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const bool ends : {true, false}) {
        // The runner reports its child's pid through this pipe. This process closes its own write
        // end before reading, so a runner that ends without starting anything gives end of file
        // and not a hang.
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t runner = ::fork();
        ASSERT_GE(runner, 0);
        if (runner == 0) {
            ::close(report[0]);
            Options o;
            o.end_with_caller = ends;
            o.out = Output::null();
            o.err = Output::null();
            // The callback runs while run() is still busy with the child, so the pid gets out
            // although the runner never returns from run(). The "(void)!" discards the result of
            // write without a compiler warning.
            o.on_spawn = [&](pid_t pid) { (void)!::write(report[1], &pid, sizeof pid); };
            run({"sleep", "600"}, o);
            ::_exit(0);
        }
        ::close(report[1]);
        pid_t copy = 0;
        ASSERT_EQ(::read(report[0], &copy, sizeof copy), static_cast<ssize_t>(sizeof copy));
        ::close(report[0]);
        ASSERT_EQ(::kill(runner, SIGKILL), 0);
        int status = 0;
        // Collecting the runner first makes sure that it is dead, so its child now belongs to this
        // process and can be waited for by pid.
        ASSERT_EQ(::waitpid(runner, &status, 0), runner);
        // The untied child is shown to be running and then killed by hand, so both rounds go on
        // through the same collecting loop and end with SIGKILL. This check is thus what tells the
        // rounds apart.
        if (!ends) {
            // Our orphan now, still running.
            EXPECT_EQ(::waitpid(copy, &status, WNOHANG), 0) << "the child ended with its caller";
            ::kill(copy, SIGKILL);
        }
        // The signal is sent as the runner exits; its delivery takes a moment. A child that outlives
        // a generous bound is ended here so that the test fails instead of hanging.
        pid_t got = 0;
        // The loop allows 600 tries of 100 ms, about a minute, and leaves got at 0 only if the
        // child is still running.
        for (int i = 0; i < 600 && (got = ::waitpid(copy, &status, WNOHANG)) == 0; ++i)
            std::this_thread::sleep_for(100ms);
        if (got == 0) {
            ADD_FAILURE() << "the child outlived its killed caller";
            ::kill(copy, SIGKILL);
            got = ::waitpid(copy, &status, 0);
        }
        ASSERT_EQ(got, copy);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << (ends ? "tied" : "untied");
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The same for a child whose own children must go too (a script and its copy): with
// end_group_with_caller the program's whole process group goes with its killed caller, with
// end_with_caller alone the program's child runs on.
TEST(ProcessRun, AGroupThatEndsWithItsCallerGoesWhenTheCallerIsKilled) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const bool group : {true, false}) {
        TempDir dir("vx-process-group");
        const std::string pid_file = dir.file("copy.pid");
        const pid_t runner = ::fork();
        ASSERT_GE(runner, 0);
        if (runner == 0) {
            Options o;
            // Exactly one of the two ties is set in each round, so the difference in the copy's
            // fate comes from the kind of tie alone.
            o.end_group_with_caller = group;
            o.end_with_caller = !group;
            o.out = Output::null();
            o.err = Output::null();
            // The pid is written to a temporary name and then moved into place. A rename within
            // one folder is atomic, so the polling reader finds either no file or a whole number,
            // not a part of one. The final wait keeps the script alive until the runner is killed.
            run(sh("sleep 600 & echo $! >" + pid_file + ".tmp; mv " + pid_file + ".tmp " + pid_file + "; wait"), o);
            ::_exit(0);
        }
        pid_t copy = 0;
        // A missing file leaves copy at 0, so the loop goes on, for at most 600 times 50 ms, or 30
        // seconds.
        for (int i = 0; i < 600 && copy == 0; ++i) {
            std::ifstream in(pid_file);
            if (!(in >> copy))
                std::this_thread::sleep_for(50ms);
        }
        ASSERT_GT(copy, 0) << "the script never started its copy";
        ASSERT_EQ(::kill(runner, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(runner, &status, 0), runner);
        // Once the killed caller's tie has worked (its delivery takes a moment), the copy is gone,
        // or still runs as this test's orphan; a bound keeps a fault from hanging the test.
        bool gone = false;
        // The group round ends as soon as the copy is gone, within 10 seconds; the other expects
        // it to survive and so spends its full 2 seconds. The killed copy can remain as this
        // process's zombie until the end of the round, which is why process_gone counts a zombie
        // as gone.
        for (int i = 0; i < (group ? 100 : 20) && !(gone = process_gone(copy)); ++i)
            std::this_thread::sleep_for(100ms);
        if (group)
            EXPECT_TRUE(gone) << "the script's copy outlived its killed caller";
        else
            EXPECT_FALSE(gone) << "the copy ended with its caller although only the script was tied";
        ::kill(copy, SIGKILL);
        // The guard and the script, ended by now or about to be, are this test's orphans too.
        while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
        }
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A guarded child answers as the program itself: its exit status, the signal that ended it, its
// output, and the descriptors it was to keep (and only those).
TEST(ProcessRun, AGuardedChildAnswersAsTheProgram) {
    Options o;
    o.end_group_with_caller = true;
    // These statuses have to pass through the guard unchanged: a signal must come out as the
    // negated number, just as for a child that is run directly.
    EXPECT_EQ(run(sh("exit 7"), o).status, 7);
    EXPECT_EQ(run(sh("kill -TERM $$"), o).status, -SIGTERM);
    EXPECT_EQ(run(sh("kill -KILL $$"), o).status, -SIGKILL);
    const Result out = run(sh("echo out; echo err >&2"), o);
    EXPECT_EQ(out.out, "out\n");
    EXPECT_EQ(out.err, "err\n");
    EXPECT_EQ(run({"/nonexistent/program"}, o).status, kStatusNotFound);
    TempDir dir("vx-process-kept");
    // Both descriptors are opened close-on-exec, so neither would reach the program by itself.
    // Only the one named in inherited_fds may show up there.
    const int kept = ::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int other = ::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Numbers 0 to 2 belong to the standard streams and cannot be listed as inherited, as the case
    // with 1 below shows.
    ASSERT_GE(kept, 3);
    ASSERT_GE(other, 3);
    o.inherited_fds = {kept};
    // The probe prints a word for each descriptor it finds open under /proc/self/fd. The closing
    // "true" keeps the script's status from depending on the last check.
    const std::string probe = "[ -d /proc/self/fd/" + std::to_string(kept) + " ] && echo kept; [ -e /proc/self/fd/" +
                              std::to_string(other) + " ] && echo other; true";
    EXPECT_EQ(run(sh(probe), o).out, "kept\n");
    // The same list has to work without the guard too, where the child is started directly.
    o.end_group_with_caller = false;
    EXPECT_EQ(run(sh(probe), o).out, "kept\n");
    // The caller's own descriptor keeps its close-on-exec flag.
    EXPECT_EQ(::fcntl(kept, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ::close(other);
    // A number no descriptor of this process has (nor gets: new ones take the lowest free).
    ASSERT_EQ(::dup2(kept, 900), 900);
    ::close(900);
    // A number that is not open shows up only as a start that failed, reported through the status,
    // while a standard stream in the list is a caller's mistake and throws.
    o.inherited_fds = {900};
    EXPECT_EQ(run(sh("true"), o).status, kStatusCannotExecute);
    o.inherited_fds = {1};
    EXPECT_THROW(run(sh("true"), o), std::invalid_argument);
    ::close(kept);
    expect_no_children_left();
}

}  // namespace
}  // namespace vx::base::process
