// The collection side's runner of outside programs. Each child is started from an argument
// vector (no shell) in the runner's own session, with a limit on the wait (300 seconds unless
// changed); at the limit the child is killed and reaped. Output is decoded as UTF-8 with line
// ends normalised. The output-only operations log failures and hand back the empty text; callers
// that must know whether a program succeeded use run_single_cmd_with_status.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/process.hpp"
#include "base/process_policy.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect {

using Argv = std::vector<std::string>;

inline constexpr std::chrono::seconds COMMAND_TIME_LIMIT{300};

class Command {
  public:
    Command() = delete;

    // The process-wide limit (COMMAND_TIME_LIMIT unless set_time_limit changed it); each child
    // in the runner's own session, so that sudo may still ask on the terminal; UTF-8, strict;
    // only a failure to run fails (the status is not judged); start, time-out and decoding
    // failures logged and given as the empty text (raise_exception raises them), failures while
    // waiting raised; error output logged through the client log (logging_error silences it).
    static constexpr base::process::Policy kPolicy{
        .time_limit = static_cast<double>(COMMAND_TIME_LIMIT.count()),
        .new_session = false,
        .fails_on = base::process::FailureRule::FailedToRun,
        .raises = {.wait = true},
        .logging = {.to = &common::CLIENT_LOG,
                    .error_output = "command execute ERROR, Command: {cmd}, Because:{err}",
                    .pipeline_error_output = "command execute ERROR,Because:{err}"},
    };
    // run_single_cmd_with_status: undecodable bytes become U+FFFD, so only a failure while
    // waiting raises.
    static constexpr base::process::Policy kStatusPolicy = kPolicy.replacing_undecodable();

    // The child's standard output (its standard input is the caller's). A start failure, a wait
    // error or the time limit is logged and gives the empty text; with `raise_exception` each of
    // them is raised instead (base::process::StartError, base::process::DecodeError,
    // base::process::TimeoutExpired). Error output is logged when `logging_error` is set
    // ("command execute ERROR, Command: ..., Because:..."); the exit status is not examined.
    // An empty `cmd` throws std::invalid_argument.
    static std::string run_single_cmd(const Argv& cmd, bool raise_exception = false, bool logging_error = true);

    // (output, error text). The error text is empty exactly when the program ran to its end
    // with exit status 0; otherwise it is "error" after a start or wait failure, "timeout" at
    // the limit, else the program's error output with its line ends removed (or
    // "exit status N" when it wrote none). Error output is logged whenever it is not blank.
    static std::pair<std::string, std::string> run_single_cmd_and_get_error(const Argv& cmd);

    // A pipeline, each command's output feeding the next one's input; the first command reads
    // end of input at once. Returns the last command's output; failures as in run_single_cmd.
    // The last command's error output is logged when its exit status is not 0 and
    // `logging_error` is set. An empty list or an empty command throws std::invalid_argument.
    static std::string run_mult_cmd(const std::vector<Argv>& cmds, bool raise_exception = false,
                                    bool logging_error = true);

    // For callers that decide success: everything the run gave, nothing raised for the
    // program's own failure. Start failures and the time limit are logged as above; error
    // output is logged when `logging_error` is set. Undecodable bytes become U+FFFD. Its
    // standard input is /dev/null. The status is never 0 after a start failure or the time limit.
    using Outcome = base::process::Outcome;
    static Outcome run_single_cmd_with_status(const Argv& cmd, bool logging_error = true);

    // run_single_cmd_with_status for a listing of paths: the standard output as the bytes the
    // program wrote (file names are not text), `input` fed to its standard input.
    static constexpr base::process::Policy kBytesPolicy = kStatusPolicy.keeping_output_bytes();
    static Outcome run_bytes_with_status(const Argv& cmd, std::string input, bool logging_error = true);

    // run_single_cmd_with_status for a script that may start children of its own: it leads a
    // session (and process group) of its own, so that a time-out or an interrupt ends them all.
    static constexpr base::process::Policy kScriptPolicy = [] {
        base::process::Policy p = kStatusPolicy;
        p.new_session = true;
        return p;
    }();
    static Outcome run_script_with_status(const Argv& cmd);

    // The limit on every wait, for the whole process.
    static base::process::Duration time_limit();
    static void set_time_limit(base::process::Duration limit);
};

// Sets the runner's limit for the life of the object and puts the earlier one back after.
class ScopedCommandTimeLimit {
  public:
    explicit ScopedCommandTimeLimit(base::process::Duration limit);
    ~ScopedCommandTimeLimit();
    ScopedCommandTimeLimit(const ScopedCommandTimeLimit&) = delete;
    ScopedCommandTimeLimit& operator=(const ScopedCommandTimeLimit&) = delete;

  private:
    base::process::Duration previous_;
};

}  // namespace vx::collect
