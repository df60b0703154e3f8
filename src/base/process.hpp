// Child processes: start an argument vector (never through a shell), feed
// and read its standard streams without deadlock, bound the wait with a
// deadline, end the whole job on a time-out, and decode what it wrote.
//
// Every runner of the system (the command executor, the collection and
// check-side runners, the actors' runners, ...) is a Policy over `run` and
// `run_pipeline`, with its own contract on top: see process_policy.hpp, which
// lists them all.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vx::base::process {

using Argv = std::vector<std::string>;
using Environment = std::map<std::string, std::string>;
using Duration = std::chrono::nanoseconds;

// Status of a result whose program could not be started: 127 when it was not
// found, 126 when it was found but could not be executed (the shell's codes).
inline constexpr int kStatusNotFound = 127;
inline constexpr int kStatusCannotExecute = 126;
// Status of a timed-out child that had nevertheless exited with 0.
inline constexpr int kStatusTimedOut = 124;

// Where a child's standard input comes from.
class Input {
  public:
    enum class Kind { Inherit, Null, Data, Fd, File };

    static Input inherit() { return Input(Kind::Inherit); }
    // /dev/null.
    static Input null() { return Input(Kind::Null); }
    // A pipe that receives `bytes` and is then closed; empty data means the
    // child reads end of input at once. A child that stops reading early is
    // not an error.
    static Input data(std::string bytes);
    // A descriptor of the caller; it stays open and owned by the caller.
    static Input fd(int fd);
    static Input file(std::filesystem::path path);

    Kind kind() const { return kind_; }
    const std::string& bytes() const { return bytes_; }
    int descriptor() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

  private:
    explicit Input(Kind k) : kind_(k) {}
    Kind kind_;
    std::string bytes_;
    int fd_ = -1;
    std::filesystem::path path_;
};

// Where a child's standard output or standard error goes.
class Output {
  public:
    enum class Kind { Capture, Inherit, Null, Fd, File, ToStdout };

    // A pipe read by the caller into Result::out / Result::err.
    static Output capture() { return Output(Kind::Capture); }
    static Output inherit() { return Output(Kind::Inherit); }
    static Output null() { return Output(Kind::Null); }
    // A descriptor of the caller; it stays open and owned by the caller.
    static Output fd(int fd);
    // A file opened (created with `mode` when missing) by the caller side.
    static Output file(std::filesystem::path path, bool append = false, mode_t mode = 0640);
    // For standard error only: the same place as standard output (2>&1).
    static Output to_stdout() { return Output(Kind::ToStdout); }

    Kind kind() const { return kind_; }
    int descriptor() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    bool append() const { return append_; }
    mode_t mode() const { return mode_; }

  private:
    explicit Output(Kind k) : kind_(k) {}
    Kind kind_;
    int fd_ = -1;
    std::filesystem::path path_;
    bool append_ = false;
    mode_t mode_ = 0640;
};

struct Options {
    Input input = Input::inherit();
    Output out = Output::capture();
    Output err = Output::capture();
    // Bound of the wait, counted once every child has been started; no value
    // means no limit.
    std::optional<Duration> timeout;
    // Start each child as the leader of a new session (and process group);
    // on a time-out the group is signalled too.
    bool new_session = false;
    // Working folder of the child; the caller's own when not given.
    std::optional<std::filesystem::path> cwd;
    // The complete environment of the child; the caller's when not given.
    std::optional<Environment> env;
    // On a time-out, how long the process groups get between SIGTERM and SIGKILL.
    Duration kill_grace = std::chrono::seconds(1);
    // Largest file, in bytes, that each child may write (its RLIMIT_FSIZE): a write past it
    // fails, and SIGXFSZ ends a child that does not catch it (the child dumps no core). No
    // value: the caller's limits.
    std::optional<std::uint64_t> file_size_limit;
    // End each child (SIGKILL) when the thread that started it ends, also when this whole process
    // is killed outright (SIGKILL), which no handler of ours can answer: a copy never goes on
    // behind a stage that is gone. The kernel ties the child to the starting thread, not to the
    // process (PR_SET_PDEATHSIG), so a child must be started from a thread that outlives it:
    // run() and run_pipeline() wait in the starting thread; a Running handle of start() is
    // waited for by the thread that made it. A child whose starter is already gone by the time it
    // runs ends at once. Only the child itself is tied: what it starts in turn is its own.
    bool end_with_caller = false;
    // The same for the child and everything it starts that stays in its process group (a script
    // and the copy it runs): the child is then a small guard, a copy of this process that execs
    // nothing, leading a process group of its own (its own session with new_session; otherwise a
    // group in the caller's session, which its children may still write to but not read from).
    // The guard starts the program as its own child, hands its status back as its own (a signal
    // that ended the program ends the guard) and ends with it; when the thread that started it
    // ends first, the guard ends its whole group with SIGKILL. A time-out ends the group as for
    // new_session, and the interrupt handling ends it as the group of a child that leads one.
    bool end_group_with_caller = false;
    // Descriptors of the caller that the child keeps at their numbers (each above 2, its
    // close-on-exec flag cleared in the child only); every other one above 2 is closed. A lock
    // held on one stays held while any process of the child's tree holds it. One below 3 throws
    // std::invalid_argument; one that is not open fails the start (EBADF).
    std::vector<int> inherited_fds;
    // Told the pid of each child as soon as it runs, before any wait: another thread may end the
    // child (its group in a new session) with it while this one waits.
    std::function<void(pid_t)> on_spawn;
    // Told the pid of each child just before it is reaped (or found to be no child any more):
    // from then on the pid may name another process, and nothing may signal it.
    std::function<void(pid_t)> on_reap;
};

struct Result {
    std::string out, err;  // raw bytes of the captured streams
    // Exit code, or -N when signal N ended the child (as Python's returncode).
    // After a time-out or a failed start it never reads as 0.
    std::optional<int> status;
    bool timed_out = false;
    bool start_failed = false;
    std::string start_error;  // e.g. "[Errno 2] No such file or directory: 'prog'"
    int start_errno = 0;

    bool ok() const noexcept { return !timed_out && !start_failed && status == 0; }
};

// Runs one program and waits for it: reads its captured streams until both
// end, then waits for its end, all before the deadline. On a time-out what
// was read so far stays in `out`/`err` and the job is ended: SIGKILL to the child,
// SIGTERM to its process group (new_session only), after `kill_grace` (or as
// soon as the group is empty) SIGKILL to the group, then the child is reaped.
// A group that is already gone is not an error. No signal handler or alarm is
// used. Throws std::invalid_argument for an empty argument vector; every
// other start problem is reported in the result.
Result run(const Argv& argv, const Options& options = {});

// A child started by start() and not yet waited for. Destroying it before wait() ends the child
// (SIGKILL, and its group in a new session) and reaps it.
class Running {
  public:
    struct Impl;
    explicit Running(std::unique_ptr<Impl> impl);
    Running(Running&&) noexcept;
    Running& operator=(Running&&) noexcept;
    ~Running();

    pid_t pid() const;
    // Reads the captured streams together to their ends (so that neither pipe can fill up and
    // stall the child), waits for the end within options.timeout and reaps the child, as run()
    // does. Once only (std::logic_error after that).
    Result wait();

  private:
    std::unique_ptr<Impl> impl_;
};

// Starts one program and returns as soon as it runs; its captured streams are read by wait().
// Throws StartError when it cannot be started, std::invalid_argument for an empty argument
// vector or data as input (nothing would write it while the caller is busy).
Running start(const Argv& argv, const Options& options = {});

struct PipelineResult {
    // One entry per stage that was attempted, in order; the captured standard
    // output is in the last entry's `out`. When a stage fails to start, no
    // later stage is attempted and the stages already running are ended.
    std::vector<Result> stages;
    bool timed_out = false;

    const Result& last() const { return stages.back(); }
    // Index of the first stage that failed: a stage that could not start,
    // else one still running at the deadline, else the first with a non-zero
    // status. A stage before the last that was ended by SIGPIPE is not a
    // failure (a later stage stopped reading). No value when all succeeded.
    std::optional<std::size_t> failed_stage() const;
    bool ok() const { return !failed_stage().has_value(); }
};

// Runs the argument vectors as a pipeline, each one's standard output
// feeding the next one's standard input. `options.input` feeds the first
// stage, `options.out` receives the last stage's output, `options.err` is
// applied to every stage (each stage's error stream captured on its own and
// always drained). Every stage is reaped before the call returns; on a
// time-out every stage is ended as `run` describes.
PipelineResult run_pipeline(const std::vector<Argv>& argvs, const Options& options = {});

// The caller's environment.
Environment current_environment();

// True while a process other than a zombie is in process group `pgid`
// (without /proc it cannot tell and says so).
bool group_alive(pid_t pgid);

// Path of the program that `argv0` names, searched in the PATH of `env` (the
// caller's when not given) when it holds no slash. Throws StartError.
std::filesystem::path find_program(const std::string& argv0, const std::optional<Environment>& env = std::nullopt);

// Start failure raised by wrappers; its text is the platform's report in
// the usual form "[Errno 2] No such file or directory: 'prog'".
class StartError : public std::runtime_error {
  public:
    StartError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
    int code() const noexcept { return code_; }

  private:
    int code_;
};

// Time-out raised by wrappers: "Command '['sleep', '5']' timed out after 1 seconds".
class TimeoutExpired : public std::runtime_error {
  public:
    TimeoutExpired(Argv cmd, double seconds);
    const Argv& cmd() const noexcept { return cmd_; }
    double seconds() const noexcept { return seconds_; }

  private:
    Argv cmd_;
    double seconds_;
};

// Seconds as a Duration (negative and NaN count as 0; infinity as no limit).
std::optional<Duration> seconds(std::optional<double> secs);

// ---- text decoding -------------------------------------------------------

// A byte sequence the encoding cannot decode, with Python's text, e.g.
// "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte".
class DecodeError : public std::runtime_error {
  public:
    DecodeError(std::string encoding, std::size_t start, std::size_t end, std::string reason, unsigned char first_byte);
    const std::string& encoding() const noexcept { return encoding_; }
    std::size_t start() const noexcept { return start_; }
    std::size_t end() const noexcept { return end_; }  // one past the bad bytes
    const std::string& reason() const noexcept { return reason_; }

  private:
    std::string encoding_;
    std::size_t start_, end_;
    std::string reason_;
};

// An encoding name that is not known: "unknown encoding: NAME".
class LookupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class DecodeErrors { Strict, Replace, Ignore };

// Throws DecodeError at the first sequence that is not valid UTF-8 under
// Python's strict rules (no overlong forms, no surrogates, nothing above
// U+10FFFF).
void check_utf8(std::string_view bytes);
bool is_utf8(std::string_view bytes) noexcept;

// Decodes `bytes` from `encoding` (a Python codec name such as "utf-8",
// "utf8", "latin-1", "ascii", "gbk") into UTF-8. Strict mode throws
// DecodeError; Replace puts U+FFFD in place of each bad sequence; Ignore
// drops it. Throws LookupError for an unknown encoding.
std::string decode(std::string_view bytes, std::string_view encoding = "utf-8",
                   DecodeErrors errors = DecodeErrors::Strict);

// Universal newlines: "\r\n" and a lone "\r" each become "\n".
std::string normalize_newlines(std::string_view text);

// decode followed by normalize_newlines, as a child's stream read as text.
std::string decode_text(std::string_view bytes, std::string_view encoding = "utf-8",
                        DecodeErrors errors = DecodeErrors::Strict);

}  // namespace vx::base::process
