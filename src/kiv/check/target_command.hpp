// The target checks' runner of outside programs: one argument vector with a time limit (120 s
// unless given), the child leading a session of its own so that a time-out ends its whole
// process group, error output in the same stream as the output, read as UTF-8 text with
// universal newlines; and a pipeline whose last command's output is handed back. Failures come
// back as marked texts ("Command error ： " with the full-width colon U+FF1A for a non-zero
// status, "Command timeout : ", "Command error : "), only a failure to start is raised.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/process_policy.hpp"

namespace vx::kiv::target {

class Command {
  public:
    using Argv = std::vector<std::string>;

    // Both streams merged by the call; nothing logged; only a failed start raises.
    static constexpr base::process::Policy kPolicy{
        .time_limit = 120.0,
        .new_session = true,
        .decoding = {.encoding = "utf-8", .errors = base::process::DecodeErrors::Strict, .universal_newlines = true},
        .fails_on = base::process::FailureRule::FailedToRun,
        .raises = {.start = true, .wait = true},
    };
    // run_mult_cmd: no limit unless given, each command's error output on its own; the
    // operation logs through the "Check" logger and raises by its raise_exception.
    static constexpr base::process::Policy kPipelinePolicy = kPolicy.limited_to(std::nullopt);

    static constexpr std::string_view kStatusError = "Command error \xef\xbc\x9a ";
    static constexpr std::string_view kTimeout = "Command timeout : ";
    static constexpr std::string_view kRunError = "Command error : ";

    // `cmd` split at every run of white space, no quoting.
    explicit Command(const std::string& cmd, double timeout = 120.0);
    // An argument vector as it stands (an argument with a blank stays one).
    explicit Command(Argv cmd, double timeout = 120.0);

    const Argv& cmd() const noexcept { return cmd_; }
    double timeout() const noexcept { return timeout_; }

    // The merged output, or a marked text. base::process::StartError when the program cannot
    // start; std::invalid_argument for an empty vector.
    std::string run() const;
    // run()'s text stripped and split at "\n"; empty when it holds "Command error" or "Command
    // timeout" anywhere.
    std::vector<std::string> results() const;

    // `cmds` as one pipeline in `cwd` (the caller's own folder is never changed), the first
    // reading an empty pipe; the last command's standard output, or "" after a failure. A failed
    // start, a failed wait or undecodable output is logged as "Command error : <reason>" and
    // raised with `raise_exception`; a time-out is logged as "Command timeout : <cmds>" and
    // answered with "". A last command that ends with another status than 0 and wrote error
    // output has it logged, line ends removed, as "command execute ERROR,Because:<err>" when
    // `show_error` is set.
    static std::string run_mult_cmd(const std::vector<Argv>& cmds, std::optional<double> timeout = std::nullopt,
                                    bool raise_exception = false, bool show_error = true,
                                    const std::optional<std::filesystem::path>& cwd = std::nullopt);

  private:
    Argv cmd_;
    double timeout_;
};

}  // namespace vx::kiv::target
