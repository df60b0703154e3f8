/*
 * Derives a policy from one of the class's two constants and the call's own arguments, and leaves
 * the running to base::process. Two methods reduce the outcome to its output text; the third hands
 * back the whole outcome.
 */
#include "uplift_probe/component/command.hpp"

#include <stdexcept>

namespace vx::probe {

namespace process = base::process;

std::string Command::run_single_cmd(const std::vector<std::string>& cmd, std::optional<double> timeout,
                                    bool raise_exception, bool show_error) {
    return process::execute(cmd, kPolicy.limited_to(timeout).raising(raise_exception).logging_error_output(show_error))
        .out_or_empty();
}

std::string Command::run_mult_cmd(const std::vector<std::vector<std::string>>& cmds, std::optional<double> timeout,
                                  bool raise_exception, bool show_error) {
    // An empty pipeline is caught before any process starts, and is logged whether or not it is
    // then thrown.
    if (cmds.empty()) {
        const std::invalid_argument failure("no command to run in the pipeline");
        kPolicy.logging.to().error(std::string("Command error : ") + failure.what());
        if (raise_exception)
            throw failure;
        return {};
    }
    return process::execute_pipeline(
               cmds, kPolicy.limited_to(timeout).raising(raise_exception).logging_error_output(show_error),
               {.input = process::Input::data("")})
        .out_or_empty();
}

Command::Outcome Command::run_with_status(const std::vector<std::string>& cmd,
                                          const std::optional<std::filesystem::path>& cwd,
                                          std::optional<double> timeout, bool show_error,
                                          std::optional<std::uint64_t> file_size_limit) {
    // With null input a program that prompts sees the end of its input at once instead of waiting.
    // raising() is not needed here, as kStatusPolicy already has it.
    return process::execute(cmd, kStatusPolicy.limited_to(timeout).logging_error_output(show_error),
                            {.input = process::Input::null(), .cwd = cwd, .file_size_limit = file_size_limit});
}

}  // namespace vx::probe
