// Runners of outside programs as policies over the process core (process.hpp).
//
// A runner is a class of static operations with a contract of its own (what it returns, what it
// raises, what it logs). What sets runners apart is stated in one value, its Policy: the time
// limit, the decoding of what the children write, what makes a run fail, which failures are raised
// rather than reported in the outcome, and what is logged where. The operations hand the policy,
// changed by their per-call parameters where they have them, to execute / execute_pipeline and
// map the Outcome to their own results. A new runner declares its policy as a named constant
// beside its class and gets an entry in the table below (README.md, "Adding a runner of outside
// programs").
//
// Runners ("*": the call may change it). "Fails on" is the failure rule that Policy::failed
// applies: a failure to run (start, time-out, decoding, wait), also an exit status other than 0,
// also any error output.
//
//   common::CommandExecutor::kPolicy         600 s*, own session, utf-8* strict
//       fails on    a failure to run; the status is handed back for the caller to judge
//       raises      start, time-out, decoding and wait failures with raise_exception*; a
//                   pipeline's time-out always
//       logs        nothing
//   collect::Command::kPolicy                300 s(1), caller's session, utf-8 strict
//       fails on    a failure to run (the output-only operations give the empty text)
//       raises      wait failures; start, time-out and decoding failures with raise_exception*
//       logs        client log(2)
//   collect::Command::kStatusPolicy          300 s(1), caller's session, utf-8 replaced
//       fails on    a failure to run; the status is handed back
//       raises      wait failures
//       logs        client log(2)
//   collect::Command::kBytesPolicy           300 s(1), caller's session, output as bytes, errors
//                                            utf-8 replaced
//       fails on    a failure to run; the status is handed back
//       raises      wait failures
//       logs        client log(2)
//   collect::Command::kScriptPolicy          300 s(1), own session, utf-8 replaced
//       fails on    a failure to run; the status is handed back
//       raises      wait failures
//       logs        client log(2)
//   probe::Command::kPolicy                  no limit*, own session, utf-8 strict
//       fails on    a failure to run (the empty text)
//       raises      as collect::Command::kPolicy, and a pipeline's time-out always
//       logs        upgrade-check log(3)
//   probe::Command::kStatusPolicy            no limit*, own session, utf-8 replaced
//       fails on    a failure to run; the status is handed back
//       raises      wait, start and time-out failures
//       logs        upgrade-check log(3)
//   probe fetch of the target repository     limit per call, own session, utf-8 replaced
//     (dest_database_operate kFetchPolicy)
//       fails on    an exit status other than 0
//       raises      wait failures
//       logs        upgrade-check log(3), users in URLs masked
//   probe::integrity::UpgradeIntegrityCheck::kListingPolicy   300 s*, caller's session, utf-8 replaced
//       fails on    an exit status other than 0 (the check raises its own error)
//       raises      wait failures
//       logs        client log(2), as collect::Command::kStatusPolicy, which it narrows
//   probe::download::Command::kPolicy        no limit*, own session, utf-8 strict
//       fails on    an exit status other than 0; error output alone is a warning
//       raises      nothing
//       logs        upgrade-check log: the runner's own lines, naming the command
//   env_check::ExecuteCmd::kPolicy           30 s*, own session, utf-8 strict
//       fails on    an exit status other than 0, or any error output (show_error* false: the
//                   status alone)
//       raises      start, time-out, decoding and wait failures with raise_exception*
//       logs        upgrade-check log(4)
//   env_check::ExecuteCmd::kBackupPolicy     300 s, own session, utf-8 strict
//       fails on    a failure to run; the status is handed back
//       raises      nothing
//       logs        nothing (the runner writes its own "execute command error" lines); the error
//                   output goes to this program's own
//   env_check::QzBaseActor::kScriptPolicy    300 s, own session, utf-8 strict
//       fails on    an exit status other than 0
//       raises      nothing
//       logs        nothing (both streams go to the script's log file)
//   kiv::kRunnerPolicy                       no limit, caller's session and process group (the
//     (the standalone command's runners)     children may talk to the operator), utf-8 strict
//                                            output, error output as raw bytes, no newline mapping
//       fails on    a failure to run; the status (-N for signal N) is handed back for each caller
//       raises      start, decoding and wait failures ("Error running %s: %s" logged first)
//       logs        nothing itself; the runner logs every output and error line at debug level
//   kiv::kCopyPolicy                         kiv::kRunnerPolicy, each child and its process group
//     (run_excute_programs: the backup's        ending with the thread that started it (also when
//     copies)                                   the command is killed outright; the child leads a
//                                              group of its own in the command's session): a
//                                              killed backup leaves no copy running
//   kiv::kScriptCopyPolicy                   kiv::kRunnerPolicy, each child and its process group
//     (run_copy_script: the rescue's kiv.sh)    ending with the thread that started it (the child
//                                              leads a group of its own in the command's session):
//                                              a killed rescue leaves neither kiv.sh nor its copy
//   kiv::target::Command::kPolicy            120 s*, own session, utf-8 strict, the error output merged
//     (the target checks' runner)            into the output; kPipelinePolicy: no limit*, streams apart
//       fails on    a failure to run; a status other than 0 gives run()'s marked text
//       raises      start failures; a pipeline's start, wait and decoding failures only with
//                   raise_exception*
//       logs        nothing for one command; a pipeline's failures and its last command's error
//                   output (3, show_error*) through the standalone command's "Check" logger
//   upgrade::Command::kPolicy                no limit*, own session, the locale's (C/POSIX: utf-8) strict
//       fails on    a failure to run; each operation judges the status by its own rule
//       raises      start, time-out, decoding and wait failures, which the operations log, then
//                   answer or pass on
//       logs        stage log(5)
//   upgrade::Command::kCopyPolicy            upgrade::Command::kPolicy, each child and its process
//     (run_cmds_ret_code_and_msg: the         group ending with the thread that started it (also
//     backup's copies)                        when the stage is killed outright): a killed backup
//                                              leaves no copy running
//   upgrade::Command::kScriptCopyPolicy      upgrade::Command::kPolicy, each child and its process
//     (run_copy_script: the rescue's pev.sh)  group ending with the thread that started it: a
//                                              killed rescue leaves neither pev.sh nor its copy
//   upgrade::Command::kQuietBytesPolicy      no limit, own session, both streams as bytes
//       fails on    an exit status other than 0 (the caller then takes its one-by-one form)
//       raises      nothing
//       logs        nothing
//
//   (1) process-wide, Command::set_time_limit changes it.
//   (2) "Command error : ", "Command timeout : ", error output as "command execute ERROR,
//       Command: <cmd>, Because:<err>" (a pipeline's last command: "command execute
//       ERROR,Because:<err>", only when it failed); logging_error* silences the error output.
//   (3) "Command error : ", "Command timeout : ", error output as "command execute
//       ERROR,Because:<err>" (a pipeline's last command only when it failed); show_error* silences
//       the error output.
//   (4) "Command error : " (also for a failed wait), "Command timeout : " (a pipeline's: the
//       commands, " , " and the time-out's description); the runner logs the error output itself.
//   (5) "Command error : ", "Command error2 : " (a failed wait of the single-command operations),
//       "Command timeout : ", "command execute ERROR,Because:<err>" by each operation's own rule;
//       URL users masked in argument lists.
//
// Every runner reads both output streams of its children together, decodes them with universal
// newlines and never reports a time-out or a failed start with status 0. A failed start, a
// time-out and undecodable output are logged when the policy logs, raised or not; what is not
// raised comes back in the Outcome, and callers that decide success test Policy::failed (or
// Outcome::ok(), the rule "an exit status other than 0").
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/logging.hpp"
#include "base/process.hpp"

namespace vx::base::process {

struct Decoding {
    // A codec name as decode() takes it.
    std::string_view encoding = "utf-8";
    DecodeErrors errors = DecodeErrors::Strict;
    // "\r\n" and a lone "\r" read as "\n".
    bool universal_newlines = true;
    // The error output is handed back as the bytes the child wrote, neither decoded nor
    // normalised (nor ever a decoding failure).
    bool raw_error_output = false;
    // The same for the standard output (file names, which are bytes rather than text).
    bool raw_output = false;
};

// Which failures raise; the others are reported in the Outcome (and logged).
struct Raises {
    bool start = false;    // StartError: the program could not be started
    bool timeout = false;  // TimeoutExpired: the limit passed
    bool decode = false;   // DecodeError, or LookupError for an unknown encoding
    bool wait = false;     // std::system_error while waiting (the children are ended and reaped)
    // A pipeline's time-out raises whatever `timeout` says.
    bool pipeline_timeout = false;
};

struct Logging {
    // Where the runner logs, at level ERROR: "Command error : " with the reason of a failed start
    // or of undecodable output, "Command timeout : " with the command in list notation, and the
    // error output as below. Nothing is logged without it.
    logging::Logger& (*to)() = nullptr;
    // The line for the error output of one command when it is not empty: "{cmd}" stands for the
    // arguments joined by blanks, "{err}" for the error output with every line end removed.
    // Empty: not logged.
    std::string_view error_output = {};
    // The same for a pipeline's last command, logged only when its status is not 0.
    std::string_view pipeline_error_output = {};
    // White space around the error output is stripped first, so that blank error output is not
    // logged.
    bool strip_error_output = false;
    // The line for a pipeline's time-out: "{cmds}" stands for the commands in list notation,
    // "{what}" for the time-out's description ("Command '[...]' timed out after N seconds").
    std::string_view pipeline_timeout = "Command timeout : {cmds}";
    // A failure while waiting is logged too, as "Command error : " with its description.
    bool wait_failure = false;
    // Applied to every variable part of a logged line (credentials in URLs, for example).
    std::string (*redact)(std::string_view) = nullptr;
};

// What makes a run that was not raised count as failed (Policy::failed).
enum class FailureRule {
    // Only a failure to run: a failed start, the time limit, undecodable output, a failed wait.
    // The exit status is handed back for the caller to judge.
    FailedToRun,
    // Also an exit status other than 0 (or none).
    NonZeroStatus,
    // Also any error output, whatever the status.
    NonZeroStatusOrErrorOutput,
};

struct Outcome;

struct Policy {
    // Seconds each wait may take; no value: no limit.
    std::optional<double> time_limit = std::nullopt;
    // Each child leads a session of its own, so that a time-out ends its process group too;
    // otherwise it stays in the runner's session (and can still use the terminal).
    bool new_session = true;
    // Each child ends with the thread that started it, also when the whole program is killed
    // outright (Options::end_with_caller): the runners of copies set it, so that a stage killed
    // during its copy leaves no copy running behind it.
    bool end_with_caller = false;
    // The same for each child's whole process group (Options::end_group_with_caller): the
    // runners of a script that runs a copy set it, so that the copy ends with the stage too.
    bool end_group_with_caller = false;
    Decoding decoding = {};
    FailureRule fails_on = FailureRule::FailedToRun;
    Raises raises = {};
    Logging logging = {};

    // Whether `outcome` (of a run under this policy) failed by the policy's rule.
    [[nodiscard]] bool failed(const Outcome& outcome) const;

    // ---- the per-call parameters of the runners
    constexpr Policy limited_to(std::optional<double> seconds) const {
        Policy p = *this;
        p.time_limit = seconds;
        return p;
    }
    // raise_exception: start, time-out, decoding and wait failures raise.
    constexpr Policy raising(bool raise_exception) const {
        Policy p = *this;
        if (raise_exception)
            p.raises.start = p.raises.timeout = p.raises.decode = p.raises.wait = true;
        return p;
    }
    // show_error / logging_error: false leaves the error output unlogged.
    constexpr Policy logging_error_output(bool log) const {
        Policy p = *this;
        if (!log)
            p.logging.error_output = p.logging.pipeline_error_output = {};
        return p;
    }
    // The view must outlive the policy's use.
    constexpr Policy decoded_as(std::string_view encoding) const {
        Policy p = *this;
        p.decoding.encoding = encoding;
        return p;
    }
    constexpr Policy replacing_undecodable() const {
        Policy p = *this;
        p.decoding.errors = DecodeErrors::Replace;
        return p;
    }
    constexpr Policy keeping_error_bytes() const {
        Policy p = *this;
        p.decoding.raw_error_output = true;
        return p;
    }
    constexpr Policy keeping_output_bytes() const {
        Policy p = *this;
        p.decoding.raw_output = true;
        return p;
    }
    constexpr Policy stripping_error_output() const {
        Policy p = *this;
        p.logging.strip_error_output = true;
        return p;
    }
    // show_error: false lets error output alone no longer fail a run; true makes it fail one
    // whose status is judged.
    constexpr Policy failing_on_error_output(bool fails) const {
        Policy p = *this;
        if (fails && p.fails_on == FailureRule::NonZeroStatus)
            p.fails_on = FailureRule::NonZeroStatusOrErrorOutput;
        if (!fails && p.fails_on == FailureRule::NonZeroStatusOrErrorOutput)
            p.fails_on = FailureRule::NonZeroStatus;
        return p;
    }
    constexpr Policy failing_on(FailureRule rule) const {
        Policy p = *this;
        p.fails_on = rule;
        return p;
    }
    constexpr Policy ending_with_caller() const {
        Policy p = *this;
        p.end_with_caller = true;
        return p;
    }
    constexpr Policy ending_group_with_caller() const {
        Policy p = *this;
        p.end_group_with_caller = true;
        return p;
    }
    constexpr Policy redacting(std::string (*redact)(std::string_view)) const {
        Policy p = *this;
        p.logging.redact = redact;
        return p;
    }
};

// What differs between the operations of one runner: where the children read and write, and in
// which folder they run (the caller's own is never changed).
struct Call {
    Input input = Input::inherit();
    Output out = Output::capture();
    Output err = Output::capture();
    std::optional<std::filesystem::path> cwd = std::nullopt;
    // The child's whole environment (Options::env); the caller's when not given.
    std::optional<Environment> env = std::nullopt;
    // The child's largest file (Options::file_size_limit).
    std::optional<std::uint64_t> file_size_limit = std::nullopt;
    // Descriptors the child keeps (Options::inherited_fds).
    std::vector<int> inherited_fds = {};
    // Options::on_spawn and Options::on_reap.
    std::function<void(pid_t)> on_spawn = nullptr;
    std::function<void(pid_t)> on_reap = nullptr;
};

struct Outcome {
    // The decoded standard output and error output of the command (of a pipeline's last one).
    // After a time-out, what was read until then, with undecodable bytes replaced; empty after any
    // other failure to run.
    std::string out;
    std::string err;
    // Exit status, or -N for signal N. Never 0 after a failure to run: 127 or 126 when a program
    // could not be started (127 also when nothing was started), -9 for a failed wait.
    std::optional<int> status;

    // Failures to run that the policy did not raise.
    bool start_failed = false;
    bool timed_out = false;
    bool decode_failed = false;
    bool wait_failed = false;
    std::string start_error;  // "[Errno 2] No such file or directory: 'prog'"
    int start_errno = 0;
    std::string decode_error;  // the DecodeError or LookupError text

    // A pipeline's first command before the last that failed (one ended by a broken pipe does
    // not count), with its error output decoded leniently; known once every command ran to its end.
    struct Stage {
        std::size_t index = 0;
        std::optional<int> status;
        std::string err;
    };
    std::optional<Stage> earlier_failure;

    [[nodiscard]] bool failed_to_run() const { return start_failed || timed_out || decode_failed || wait_failed; }
    // The command ran to its end with status 0.
    [[nodiscard]] bool ok() const { return !failed_to_run() && status == 0; }
    // The standard output, or the empty text after a failure to run.
    [[nodiscard]] std::string out_or_empty() const { return failed_to_run() ? std::string() : out; }
};

// Runs one command under `policy`. Throws std::invalid_argument for an empty argument vector, and
// what the policy raises.
Outcome execute(const Argv& argv, const Policy& policy, const Call& call = {});

// Runs the commands as a pipeline under `policy` (`call.input` feeds the first, `call.out`
// receives the last one's output, `call.err` applies to all). A failed start is reported for the
// command that failed; the output, error output and status are the last command's. Throws
// std::invalid_argument for an empty list or an empty argument vector, and what the policy raises.
Outcome execute_pipeline(const std::vector<Argv>& argvs, const Policy& policy, const Call& call = {});

// List notation of the log lines: ['a', 'b'] and [['a', 'b'], ['c']].
std::string argv_repr(const Argv& argv);
std::string pipeline_repr(const std::vector<Argv>& argvs);

// Error output as one line: every "\n" and "\r" removed.
std::string without_line_ends(std::string_view text);

}  // namespace vx::base::process
