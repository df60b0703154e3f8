// The shared runner of outside programs: one program or a pipeline from
// argument vectors (never through a shell), each child in a session of its
// own, with a time-out. A non-zero exit status is returned, never raised.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/process_policy.hpp"

namespace vx::common {

// (output, error text, exit status). The output is empty text on failure
// and no value only from run_mult_cmd when the last command's output went to
// `file_descriptor`. After a failed start or a time-out the status is never
// 0 (127 or 126 when a program could not be started, or when nothing was
// started at all; -9 for a child killed at the deadline, 124 for one that had
// exited with 0 while its streams were still held open).
struct CommandResult {
    std::optional<std::string> output;
    std::string error;
    std::optional<int> status;

    bool operator==(const CommandResult&) const = default;
};

struct MultCmdOptions {
    // Raise start failures and failures while waiting; a time-out is raised
    // in any case.
    bool raise_exception = false;
    // When false the error text is always empty.
    bool show_error = true;
    // Encoding of both streams of the last command; UTF-8 when not given.
    std::optional<std::string> encoding = std::nullopt;
    // When not 0, the last command's standard output goes to this descriptor,
    // which stays open and the caller's.
    int file_descriptor = 0;
    // Working folder of every command; the caller's when not given. The caller's own working
    // folder is never changed.
    std::optional<std::string> cwd = std::nullopt;
};

class CommandExecutor {
  public:
    static constexpr double kDefaultTimeout = 600;

    // 600 seconds unless the call says otherwise, each child in a session of its own, UTF-8
    // unless the call names an encoding; the status is handed back, only a failure to run fails;
    // failures are results (raise_exception raises them), a pipeline's time-out always raises;
    // nothing is logged.
    static constexpr base::process::Policy kPolicy{
        .time_limit = kDefaultTimeout,
        .new_session = true,
        .fails_on = base::process::FailureRule::FailedToRun,
        .raises = {.pipeline_timeout = true},
    };

    CommandExecutor() = delete;

    // Runs `cmd` with standard input inherited and both output streams read.
    // The error text is the error stream with its line ends removed (also for
    // a child that exited with 0). With `raise_exception` a start failure
    // (process::StartError), the time-out (process::TimeoutExpired) and a
    // decoding failure (process::DecodeError, process::LookupError) are
    // raised; without it each gives a failure result. An empty `cmd` raises
    // std::out_of_range in any case. `timeout` is in seconds, no value for
    // no limit.
    static CommandResult run_single_cmd(const std::vector<std::string>& cmd,
                                        std::optional<double> timeout = kDefaultTimeout, bool raise_exception = false,
                                        bool show_error = true,
                                        const std::optional<std::string>& encoding = std::nullopt);

    // run_single_cmd(cmd) whose child is handed to `on_spawn` as soon as it runs, so that
    // another thread may end it (the child leads its own process group) while this one waits,
    // and to `on_reap` just before it is reaped, when its pid stops being its own.
    static CommandResult run_single_cmd_reporting(const std::vector<std::string>& cmd,
                                                  const std::function<void(pid_t)>& on_spawn,
                                                  const std::function<void(pid_t)>& on_reap = nullptr);

    // Runs `cmds` as a pipeline and returns what the last command produced.
    // The first command reads end of input. The error text is the last
    // command's error stream (line ends removed) when it failed. When the last
    // command succeeded but an earlier one failed, the status and error text
    // are the first failing command's (an earlier command ended by a broken
    // pipe does not count). Every command is waited for; on a time-out every
    // command is ended and process::TimeoutExpired is raised whatever
    // `raise_exception` says. An empty list raises std::out_of_range with
    // `raise_exception` and gives a failure result without it; an empty
    // argument vector raises std::out_of_range in any case.
    static CommandResult run_mult_cmd(const std::vector<std::vector<std::string>>& cmds,
                                      std::optional<double> timeout = kDefaultTimeout,
                                      const MultCmdOptions& options = {});
};

}  // namespace vx::common
