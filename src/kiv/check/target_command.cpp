/*
 * Runs outside programs for the target checks and turns most failures into texts or empty results,
 * so callers test strings instead of catching exceptions. A Command object holds one argument
 * vector and its time limit; run() executes it and results() builds on run() by dropping marked
 * texts and splitting the rest into lines. The static run_mult_cmd is separate from that state: it
 * runs a whole pipeline, logs its failures itself and throws only when asked to.
 */
#include "kiv/check/target_command.hpp"

#include <stdexcept>
#include <system_error>

#include "base/text.hpp"
#include "kiv/check/check_support.hpp"

namespace vx::kiv::target {

namespace process = base::process;

Command::Command(const std::string& cmd, double timeout) : cmd_(base::text::split(cmd)), timeout_(timeout) {}

Command::Command(Argv cmd, double timeout) : cmd_(std::move(cmd)), timeout_(timeout) {}

std::string Command::run() const {
    process::Outcome outcome;
    try {
        outcome = process::execute(cmd_, kPolicy.limited_to(timeout_),
                                   {.input = process::Input::inherit(), .err = process::Output::to_stdout()});
    } catch (const std::system_error& e) {
        return std::string(kRunError) + e.what();
    }
    // The time-out is tested first, so a run that hit its limit is reported as such whatever its
    // status or output.
    if (outcome.timed_out)
        return std::string(kTimeout) + process::argv_repr(cmd_);
    if (outcome.decode_failed)
        return std::string(kRunError) + outcome.decode_error;
    // The program's own output is kept behind the marker, so a caller can still search it for a
    // message after a non-zero status.
    if (outcome.status != 0)
        return std::string(kStatusError) + outcome.out;
    return outcome.out;
}

std::vector<std::string> Command::results() const {
    const std::string text = run();
    // These two phrases cover all three markers, since the status and run errors both begin with
    // "Command error". The search spans the whole text, so ordinary output containing either
    // phrase also gives an empty list.
    if (text.find("Command error") != std::string::npos || text.find("Command timeout") != std::string::npos)
        return {};
    return base::text::split(base::text::strip(text), "\n");
}

std::string Command::run_mult_cmd(const std::vector<Argv>& cmds, std::optional<double> timeout, bool raise_exception,
                                  bool show_error, const std::optional<std::filesystem::path>& cwd) {
    const auto failed = [&](const std::string& reason) {
        check_log().error(std::string(kRunError) + reason);
        return std::string();
    };
    if (cmds.empty()) {
        const std::invalid_argument failure("no command to wait for in the pipeline");
        failed(failure.what());
        if (raise_exception)
            throw failure;
        return {};
    }
    process::Policy policy = kPipelinePolicy.limited_to(timeout);
    // A failed start is returned in the outcome so that it can be logged below before
    // raise_exception decides whether it is thrown.
    policy.raises.start = false;
    policy.raises.wait = true;
    process::Outcome outcome;
    try {
        outcome = process::execute_pipeline(cmds, policy, {.input = process::Input::data(""), .cwd = cwd});
    } catch (const std::system_error& e) {
        failed(e.what());
        if (raise_exception)
            throw;
        return {};
    }
    if (outcome.start_failed) {
        failed(outcome.start_error);
        if (raise_exception)
            throw process::StartError(outcome.start_errno, outcome.start_error);
        return {};
    }
    // A time-out gives an empty text even with raise_exception set.
    if (outcome.timed_out) {
        check_log().error(std::string(kTimeout) + process::pipeline_repr(cmds));
        return {};
    }
    if (outcome.decode_failed) {
        failed(outcome.decode_error);
        if (raise_exception)
            throw std::runtime_error(outcome.decode_error);
        return {};
    }
    // A non-zero status only affects logging; whatever the last command wrote is still returned.
    if (outcome.status != 0 && !outcome.err.empty() && show_error)
        check_log().error("command execute ERROR,Because:" + process::without_line_ends(outcome.err));
    return outcome.out;
}

}  // namespace vx::kiv::target
