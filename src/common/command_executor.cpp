/*
 * Turns the outcome of the process layer into a CommandResult, for one program or for a pipeline.
 * Both single-program calls go through one helper and differ only in their options and in the
 * callbacks for the child's start and end. The pipeline call also has to choose which command's
 * status and error text to report. Argument vectors are checked for emptiness before anything
 * starts.
 */
#include "common/command_executor.hpp"

#include <stdexcept>

namespace vx::common {

namespace process = vx::base::process;

namespace {

constexpr const char* kUtf8 = "utf-8";

// The output is empty text, not a missing value, and the error text stays empty even when the
// caller asked to see errors.
CommandResult failure(std::optional<int> status) {
    return CommandResult{std::string(), std::string(), status};
}

CommandResult single(const std::vector<std::string>& cmd, std::optional<double> timeout, bool raise_exception,
                     bool show_error, const std::optional<std::string>& encoding, const process::Call& call) {
    if (cmd.empty())
        throw std::out_of_range("list index out of range");
    const std::string enc = encoding.value_or(kUtf8);
    const process::Outcome o = process::execute(
        cmd, CommandExecutor::kPolicy.limited_to(timeout).raising(raise_exception).decoded_as(enc), call);
    // A program that ran and exited non-zero does not end here: its output and status are handed
    // back below.
    if (o.failed_to_run())
        return failure(o.status);
    return CommandResult{o.out, show_error ? process::without_line_ends(o.err) : std::string(), o.status};
}

}  // namespace

CommandResult CommandExecutor::run_single_cmd(const std::vector<std::string>& cmd, std::optional<double> timeout,
                                              bool raise_exception, bool show_error,
                                              const std::optional<std::string>& encoding) {
    return single(cmd, timeout, raise_exception, show_error, encoding, {});
}

CommandResult CommandExecutor::run_single_cmd_reporting(const std::vector<std::string>& cmd,
                                                        const std::function<void(pid_t)>& on_spawn,
                                                        const std::function<void(pid_t)>& on_reap) {
    return single(cmd, kDefaultTimeout, false, true, std::nullopt, {.on_spawn = on_spawn, .on_reap = on_reap});
}

CommandResult CommandExecutor::run_mult_cmd(const std::vector<std::vector<std::string>>& cmds,
                                            std::optional<double> timeout, const MultCmdOptions& options) {
    // This check comes before the one for an empty list and before any start, so one bad vector
    // keeps the whole pipeline from running.
    for (const auto& cmd : cmds)
        if (cmd.empty())
            throw std::out_of_range("list index out of range");
    if (cmds.empty()) {
        if (options.raise_exception)
            throw std::out_of_range("list index out of range");
        return failure(process::kStatusNotFound);
    }
    const std::string enc = options.encoding.value_or(kUtf8);
    // Since 0 stands for no descriptor, the output cannot be sent to descriptor 0.
    const bool to_descriptor = options.file_descriptor != 0;
    process::Call call{.input = process::Input::data("")};
    if (to_descriptor)
        call.out = process::Output::fd(options.file_descriptor);
    if (options.cwd)
        call.cwd = *options.cwd;
    const process::Outcome o = process::execute_pipeline(
        cmds, kPolicy.limited_to(timeout).raising(options.raise_exception).decoded_as(enc), call);

    // The command whose failure the result reports: the last one when it failed, else the first
    // earlier one that failed.
    const bool earlier = o.status == 0 && o.earlier_failure;
    // With exit statuses 2 and then 0, the result has status 2 and the first command's error text,
    // but still the last command's output. With 2 and then 1, the last command's 1 is reported.
    const std::optional<int> status = earlier ? o.earlier_failure->status : o.status;
    if (o.failed_to_run())
        return failure(status);
    const std::string& err = earlier ? o.earlier_failure->err : o.err;
    std::string error_text;
    // A status without a value also compares unequal to 0, so its error text is kept.
    if (status != 0 && options.show_error)
        error_text = process::without_line_ends(err);
    std::optional<std::string> out;
    if (!to_descriptor)
        out = o.out;
    return CommandResult{std::move(out), std::move(error_text), status};
}

}  // namespace vx::common
