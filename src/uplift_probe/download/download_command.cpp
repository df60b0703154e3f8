/*
 * Runs one outside command and turns each way it can end into a code and a text. The checks go
 * from failure to start, through timeout and unreadable output, to the exit status, and the first
 * that applies decides the answer.
 */
#include "uplift_probe/download/download_command.hpp"

#include <exception>
#include <stdexcept>

#include "common/logger_generator.hpp"

namespace vx::probe::download {

namespace process = base::process;

std::pair<int, std::string> Command::run_single_cmd(const std::vector<std::string>& cmd, std::optional<double> timeout,
                                                    bool show_error) {
    auto& log = common::UPLIFT_PROBE_LOG();
    const std::string shown = process::argv_repr(cmd);
    const process::Policy policy = kPolicy.limited_to(timeout);
    process::Outcome o;
    try {
        o = process::execute(cmd, policy);
    } catch (const std::exception& e) {
        log.error("%s", "Command <" + shown + "> error : " + e.what());
        return {ERROR_CODE, ""};
    }
    if (o.start_failed) {
        log.error("%s", "Command <" + shown + "> error : " + o.start_error);
        return {ERROR_CODE, ""};
    }
    if (o.timed_out) {
        log.error("%s", "Command <" + shown + "> timeout : " + shown);
        return {ERROR_CODE, ""};
    }
    if (o.decode_failed || o.wait_failed) {
        // A decoding error takes precedence over a failed wait. This reason is also returned to
        // the caller, whatever show_error says, while a failed start or a timeout returns an empty
        // text.
        const std::string reason = o.decode_failed ? o.decode_error : std::string("failed while waiting");
        log.error("%s", "Command <" + shown + "> error : " + reason);
        return {ERROR_CODE, reason};
    }
    const std::string err = process::without_line_ends(o.err);
    if (policy.failed(o)) {
        // With show_error false, a program ending with status 2 is logged as "exit status 2"; -1
        // stands for a missing status.
        const std::string because =
            show_error && !err.empty() ? err : "exit status " + std::to_string(o.status.value_or(-1));
        log.error("%s", "Command <" + shown + "> execute ERROR,Because:" + because);
        return {ERROR_CODE, show_error ? err : std::string()};
    }
    if (show_error && !o.err.empty())
        log.warning("%s", "Command <" + shown + "> execute WARNING,Because:" + err);
    return {SUCCESS_CODE, o.out};
}

}  // namespace vx::probe::download
