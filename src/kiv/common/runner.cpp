/*
 * Starts outside programs through base::process and hands back their status and output. The
 * capturing runners pass each outcome through result_of, which settles the status and the final
 * newline, and then log the streams; the attached ones leave the output on the operator's terminal
 * and return just the status. A program that cannot start throws in each of them, and the
 * capturing ones log an error line first.
 */
#include "kiv/common/runner.hpp"

#include <cstring>

#include <fmt/format.h>

#include "base/side_by_side.hpp"
#include "base/text.hpp"
#include "common/argument_runs.hpp"
#include "kiv/common/logger.hpp"

namespace vx::kiv {

namespace process = base::process;

namespace {

void log_lines(const std::string& text) {
    for (const std::string& line : base::text::splitlines(text))
        log().debug(base::text::strip(line));
}

}  // namespace

process::Running excute_program(const Command& cmd, const std::string& root,
                                const std::optional<process::Environment>& env) {
    log().debug("Running... %s", process::argv_repr(cmd));
    process::Options options;
    // Input is shared with the child, while the options left unset keep their defaults. Of
    // kRunnerPolicy, only new_session is used here, so a change to its other fields does not reach
    // this runner.
    options.input = process::Input::inherit();
    options.new_session = kRunnerPolicy.new_session;
    options.cwd = root;
    options.env = env;
    return process::start(cmd, options);
}

namespace {

// The line a run that cannot start leaves before its error goes on.
void log_start_error(const Command& command, const process::StartError& e) {
    // The empty test guards command[0], which an empty vector does not have.
    log().error("Error running %s: %s", command.empty() ? std::string() : command[0],
                std::string(std::strerror(e.code())));
}

RunResult result_of(process::Outcome outcome) {
    RunResult result;
    // An outcome without a status becomes -9, which reads like an end by signal 9.
    result.status = outcome.status.value_or(-9);
    result.output = std::move(outcome.out);
    // Ends the text with a newline so that outputs can be joined without merging lines: "a\nb"
    // becomes "a\nb\n", and empty output stays empty.
    if (!result.output.empty() && result.output.back() != '\n')
        result.output += '\n';
    result.error = std::move(outcome.err);
    return result;
}

// One run without the "Running..." line and without logging its streams.
RunResult run_quietly(const Command& command) {
    try {
        return result_of(process::execute(command, kRunnerPolicy, {.cwd = "/"}));
    } catch (const process::StartError& e) {
        log_start_error(command, e);
        // Rethrows the same exception, so the caller still gets the error code after the line is
        // logged.
        throw;
    }
}

void log_error_output(const std::string& error) {
    // The error output is raw bytes. Replace keeps a bad byte from throwing here, which would lose
    // the result of a run that has already ended.
    if (!error.empty())
        log_lines(process::decode(error, "utf-8", process::DecodeErrors::Replace));
}

}  // namespace

RunResult run_excute_program(const Command& command) {
    log().debug("Running... %s", process::argv_repr(command));
    RunResult result = run_quietly(command);
    log_lines(result.output);
    log_error_output(result.error);
    return result;
}

RunsResult run_excute_programs(const Command& shown, const std::vector<Command>& runs) {
    log().debug("Running... %s", process::argv_repr(shown));
    std::vector<process::Outcome> outcomes(runs.size());
    // Each run writes only its own slot of outcomes, sized beforehand, so the threads need no
    // lock. An exception is kept in the slot of its run instead of leaving the thread.
    const std::vector<std::exception_ptr> raised =
        base::side_by_side(runs.size(), common::runs_at_once(),
                           [&](std::size_t i) { outcomes[i] = process::execute(runs[i], kCopyPolicy, {.cwd = "/"}); });
    RunsResult all;
    std::vector<std::string> errors;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // Walking in index order makes the reported failure the first in the list, not the first
        // in time. Other exceptions than StartError pass on without the error line. Either way the
        // outputs collected so far are neither logged nor returned.
        if (raised[i]) {
            try {
                std::rethrow_exception(raised[i]);
            } catch (const process::StartError& e) {
                log_start_error(runs[i], e);
                throw;
            }
        }
        RunResult one = result_of(std::move(outcomes[i]));
        all.statuses.push_back(one.status);
        all.output += one.output;
        all.error += one.error;
        // Moved only after it was added to all.error, since the move may leave it empty.
        errors.push_back(std::move(one.error));
    }
    log_lines(all.output);
    // Decoded run by run: error output gets no final newline, so the joined text could merge one
    // run's last line with the next run's first.
    for (const std::string& error : errors)
        log_error_output(error);
    return all;
}

std::pair<int, std::string> shell_cmd(const Command& command) {
    RunResult r = run_excute_program(command);
    return {r.status, std::move(r.output)};
}

std::pair<int, std::string> shell_cmd_err(const Command& command) {
    RunResult r = run_excute_program(command);
    return {r.status, std::move(r.error)};
}

int run_attached(const Command& command, std::optional<process::Environment> env) {
    log().debug("Running... %s", process::argv_repr(command));
    // Nothing is captured, so there are no output lines to log afterwards.
    const process::Outcome outcome = process::execute(
        command, kRunnerPolicy,
        {.out = process::Output::inherit(), .err = process::Output::inherit(), .cwd = "/", .env = std::move(env)});
    return outcome.status.value_or(-9);
}

int run_copy_script(const Command& command, std::optional<process::Environment> env, std::vector<int> inherited) {
    log().debug("Running... %s", process::argv_repr(command));
    const process::Outcome outcome = process::execute(command, kScriptCopyPolicy,
                                                      {.input = process::Input::null(),
                                                       .out = process::Output::inherit(),
                                                       .err = process::Output::inherit(),
                                                       .cwd = "/",
                                                       .env = std::move(env),
                                                       .inherited_fds = std::move(inherited)});
    return outcome.status.value_or(-9);
}

bool flush_data_to_disk() {
    const Command sync{"/usr/bin/sync"};
    const process::Outcome outcome =
        process::execute(sync, kRunnerPolicy, {.out = process::Output::capture(), .err = process::Output::inherit()});
    const int status = outcome.status.value_or(-9);
    if (status == 0)
        return true;
    log().error("do sync failed: %s",
                fmt::format("Command '{}' returned non-zero exit status {}.", process::argv_repr(sync), status));
    return false;
}

bool sync_to_disk(const std::function<bool()>& flush, const std::function<void()>& pause) {
    for (int i = 0; i < 5; ++i) {
        // Stops at the first failure: if the third flush fails, two pauses have passed and the
        // result is false. Five successes include a pause after the last one too.
        if (!flush())
            return false;
        pause();
    }
    return true;
}

}  // namespace vx::kiv
