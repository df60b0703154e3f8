/*
 * Runs outside programs by handing each command to base::process under one of the class's fixed
 * policies. Every run passes its policy through in_force, which applies the process-wide limit as
 * it stands at that moment, so a new limit counts from the next run on. That limit is one atomic
 * shared by all threads, and the scoped object changes the same value.
 */
#include "collect/collect_tool/command.hpp"

#include <atomic>
#include <stdexcept>

#include <fmt/format.h>

#include "base/text.hpp"

namespace vx::collect {

namespace process = base::process;

namespace {

std::atomic<process::Duration::rep> g_limit{std::chrono::duration_cast<process::Duration>(COMMAND_TIME_LIMIT).count()};

// A policy with the limit in force.
process::Policy in_force(const process::Policy& policy) {
    // The double keeps a fraction of a second that a cast to whole seconds would drop.
    return policy.limited_to(std::chrono::duration<double>(Command::time_limit()).count());
}

}  // namespace

process::Duration Command::time_limit() {
    return process::Duration(g_limit.load());
}

void Command::set_time_limit(process::Duration limit) {
    g_limit.store(limit.count());
}

// The earlier limit is read in the initialiser, before the body overwrites it. Nested objects must
// end in reverse order of creation, since each puts back what it found.
ScopedCommandTimeLimit::ScopedCommandTimeLimit(process::Duration limit) : previous_(Command::time_limit()) {
    Command::set_time_limit(limit);
}

ScopedCommandTimeLimit::~ScopedCommandTimeLimit() {
    Command::set_time_limit(previous_);
}

std::string Command::run_single_cmd(const Argv& cmd, bool raise_exception, bool logging_error) {
    return process::execute(cmd, in_force(kPolicy).raising(raise_exception).logging_error_output(logging_error))
        .out_or_empty();
}

std::pair<std::string, std::string> Command::run_single_cmd_and_get_error(const Argv& cmd) {
    const process::Outcome o = process::execute(cmd, in_force(kPolicy).stripping_error_output());
    // Tested first, so that a run stopped at the limit reports "timeout" whatever failed_to_run
    // says of it.
    if (o.timed_out)
        return {"", "timeout"};
    if (o.failed_to_run())
        return {"", "error"};
    // Success is the exit status, whatever the error output says (a warning or otherwise).
    if (o.status == 0)
        return {o.out, ""};
    std::string err = process::without_line_ends(base::text::strip(o.err));
    // An empty error text means success to the caller, so a silent failure needs words of its own:
    // status 2 with blank error output gives "exit status 2".
    if (err.empty())
        err = fmt::format("exit status {}", o.status.value_or(-1));
    return {o.out, err};
}

std::string Command::run_mult_cmd(const std::vector<Argv>& cmds, bool raise_exception, bool logging_error) {
    if (cmds.empty())
        throw std::invalid_argument("run_mult_cmd needs at least one command");
    return process::execute_pipeline(cmds,
                                     in_force(kPolicy).raising(raise_exception).logging_error_output(logging_error),
                                     {.input = process::Input::data("")})
        .out_or_empty();
}

Command::Outcome Command::run_single_cmd_with_status(const Argv& cmd, bool logging_error) {
    return process::execute(cmd, in_force(kStatusPolicy).logging_error_output(logging_error),
                            {.input = process::Input::null()});
}

Command::Outcome Command::run_bytes_with_status(const Argv& cmd, std::string input, bool logging_error) {
    return process::execute(cmd, in_force(kBytesPolicy).logging_error_output(logging_error),
                            {.input = process::Input::data(std::move(input))});
}

Command::Outcome Command::run_script_with_status(const Argv& cmd) {
    return process::execute(cmd, in_force(kScriptPolicy), {.input = process::Input::null()});
}

}  // namespace vx::collect
