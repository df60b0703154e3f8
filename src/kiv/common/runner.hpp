// The standalone command's runners of outside programs, over the process core with one policy,
// kRunnerPolicy: argument vectors without a shell, no time limit, children in the command's own
// session and process group (so that a script the command starts can talk to the operator and
// an interrupt of the command ends them), both streams read together while the caller waits.
// The working folder of the command is never changed: every child starts in "/" (or the folder
// given to excute_program).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/process.hpp"
#include "base/process_policy.hpp"

namespace vx::kiv {

using Command = std::vector<std::string>;

inline constexpr base::process::Policy kRunnerPolicy{
    .time_limit = std::nullopt,
    .new_session = false,
    .decoding = {.encoding = "utf-8",
                 .errors = base::process::DecodeErrors::Strict,
                 .universal_newlines = false,
                 .raw_error_output = true},
    .fails_on = base::process::FailureRule::FailedToRun,
    .raises = {.start = true, .timeout = true, .decode = true, .wait = true},
};

// The backup's copies (run_excute_programs): kRunnerPolicy, each rsync in a process group of its
// own that ends whole with the thread that started it, so that a backup killed outright during
// its copy leaves no copy running: neither rsync nor the receiver and generator it forks.
inline constexpr base::process::Policy kCopyPolicy = kRunnerPolicy.ending_group_with_caller();

// A script that runs a copy (the rescue's kiv.sh): kRunnerPolicy, the script and everything it
// starts in its process group ending with the thread that started it, so that a command killed
// outright leaves neither the script nor its copy running. The script leads a process group of
// its own in the command's session: it writes to the operator's terminal, and reads nothing.
inline constexpr base::process::Policy kScriptCopyPolicy = kRunnerPolicy.ending_group_with_caller();

// One finished child: its exit status (-N when signal N ended it), its whole standard output
// as UTF-8 text with one "\n" appended when it is not empty and does not end with one, and its
// error output exactly as written.
struct RunResult {
    int status = 0;
    std::string output;
    std::string error;
};

// Starts `cmd` in the folder `root` (standard input shared with the command, standard output
// and error on pipes, no other descriptor inherited; `env` the child's whole environment when
// given) after the debug line "Running... %s"; the caller waits through the handle, which reads
// both pipes together. Throws base::process::StartError when it cannot start (also for a
// missing `root`).
base::process::Running excute_program(const Command& cmd, const std::string& root,
                                      const std::optional<base::process::Environment>& env = std::nullopt);

// Runs `command` in "/" to its end and logs each output line, then each error line (decoded
// leniently for the log only), trimmed, at debug level. A program that cannot start logs
// "Error running %s: %s" with the program and the system's text and throws
// base::process::StartError; output that is not UTF-8 throws base::process::DecodeError after
// the child has ended.
RunResult run_excute_program(const Command& command);
// (status, output) and (status, error bytes) of run_excute_program.
std::pair<int, std::string> shell_cmd(const Command& command);
std::pair<int, std::string> shell_cmd_err(const Command& command);

// Runs `runs` in "/" under kCopyPolicy (the backup's copies), a few side by side
// (common::runs_at_once), where one command, `shown`, would have done the same work: the one debug line "Running... %s"
// of `shown`, then, once all have ended, each run's output lines and then each run's error lines as run_excute_program
// logs them. Every run's status in order, the outputs and the error outputs joined in order. The first run in order
// that could not start logs and throws as run_excute_program does.
struct RunsResult {
    std::vector<int> statuses;
    std::string output;
    std::string error;
};
RunsResult run_excute_programs(const Command& shown, const std::vector<Command>& runs);

// Runs `command` in "/" to its end with the command's own standard input, output and error
// (a script that talks to the operator) and the environment `env` (the caller's when not given),
// after the debug line "Running... %s"; its exit status (-N when signal N ended it). A program
// that cannot start throws base::process::StartError.
int run_attached(const Command& command, std::optional<base::process::Environment> env = std::nullopt);

// run_attached under kScriptCopyPolicy, its standard input /dev/null, the descriptors `inherited`
// kept open in the script at their numbers (the store it restores from, held with its lock, which
// then lasts as long as the copy does).
int run_copy_script(const Command& command, std::optional<base::process::Environment> env, std::vector<int> inherited);

// Runs "/usr/bin/sync" (output dropped, error output the command's own): true on status 0,
// else the error line "do sync failed: %s" and false. A failed start throws.
bool flush_data_to_disk();
// Up to five flushes, each successful one followed by a pause of one second; false at the first
// failed one, true after the fifth.
bool sync_to_disk(
    const std::function<bool()>& flush = flush_data_to_disk,
    const std::function<void()>& pause = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); });

}  // namespace vx::kiv
