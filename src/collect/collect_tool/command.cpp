#include "collect/collect_tool/command.hpp"

#include <atomic>
#include <stdexcept>

#include <fmt/format.h>

#include "base/text.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect {

namespace process = base::process;

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

// Child streams are read in the locale's encoding; the system runs in UTF-8.
constexpr std::string_view kEncoding = "utf-8";

std::atomic<process::Duration::rep> g_limit{std::chrono::duration_cast<process::Duration>(COMMAND_TIME_LIMIT).count()};

std::string without_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\n' && c != '\r')
            out += c;
    }
    return out;
}

double limit_seconds() {
    return std::chrono::duration<double>(Command::time_limit()).count();
}

process::Options child_options(process::Input input) {
    process::Options options;
    options.input = std::move(input);
    options.timeout = Command::time_limit();
    options.new_session = false;  // the runner's own session: sudo may still ask on the terminal
    return options;
}

struct Decoded {
    std::string out;
    std::string err;
};

// Throws process::DecodeError.
Decoded decode(const process::Result& result) {
    return {process::decode_text(result.out, kEncoding), process::decode_text(result.err, kEncoding)};
}

void log_error_output(const Argv& cmd, const std::string& err) {
    LOG().error(fmt::format("command execute ERROR, Command: {}, Because:{}", base::text::join(" ", cmd),
                            without_line_ends(err)));
}

}  // namespace

std::string command_repr(const Argv& cmd) {
    return base::text::repr(cmd);
}

std::string pipeline_repr(const std::vector<Argv>& cmds) {
    std::string out = "[";
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        if (i != 0)
            out += ", ";
        out += command_repr(cmds[i]);
    }
    return out + "]";
}

process::Duration Command::time_limit() {
    return process::Duration(g_limit.load());
}

void Command::set_time_limit(process::Duration limit) {
    g_limit.store(limit.count());
}

ScopedCommandTimeLimit::ScopedCommandTimeLimit(process::Duration limit) : previous_(Command::time_limit()) {
    Command::set_time_limit(limit);
}

ScopedCommandTimeLimit::~ScopedCommandTimeLimit() {
    Command::set_time_limit(previous_);
}

std::string Command::run_single_cmd(const Argv& cmd, bool raise_exception, bool logging_error) {
    const process::Result result = process::run(cmd, child_options(process::Input::inherit()));
    if (result.start_failed) {
        LOG().error("Command error : " + result.start_error);
        if (raise_exception)
            throw process::StartError(result.start_errno, result.start_error);
        return {};
    }
    if (result.timed_out) {
        LOG().error("Command timeout : " + command_repr(cmd));
        if (raise_exception)
            throw process::TimeoutExpired(cmd, limit_seconds());
        return {};
    }
    Decoded text;
    try {
        text = decode(result);
    } catch (const process::DecodeError& e) {
        LOG().error(std::string("Command error : ") + e.what());
        if (raise_exception)
            throw;
        return {};
    }
    if (!text.err.empty() && logging_error)
        log_error_output(cmd, text.err);
    return text.out;
}

std::pair<std::string, std::string> Command::run_single_cmd_and_get_error(const Argv& cmd) {
    const process::Result result = process::run(cmd, child_options(process::Input::inherit()));
    if (result.start_failed) {
        LOG().error("Command error : " + result.start_error);
        return {"", "error"};
    }
    if (result.timed_out) {
        LOG().error("Command timeout : " + command_repr(cmd));
        return {"", "timeout"};
    }
    Decoded text;
    try {
        text = decode(result);
    } catch (const process::DecodeError& e) {
        LOG().error(std::string("Command error : ") + e.what());
        return {"", "error"};
    }
    std::string err = base::text::strip(text.err);
    if (!err.empty()) {
        err = without_line_ends(err);
        log_error_output(cmd, err);
    }
    // Success is the exit status, whatever the error output says (a warning or otherwise).
    if (result.status == 0)
        return {text.out, ""};
    if (err.empty())
        err = fmt::format("exit status {}", result.status.value_or(-1));
    return {text.out, err};
}

std::string Command::run_mult_cmd(const std::vector<Argv>& cmds, bool raise_exception, bool logging_error) {
    if (cmds.empty())
        throw std::invalid_argument("run_mult_cmd needs at least one command");
    const process::PipelineResult result = process::run_pipeline(cmds, child_options(process::Input::data("")));
    for (const process::Result& stage : result.stages) {
        if (stage.start_failed) {
            LOG().error("Command error : " + stage.start_error);
            if (raise_exception)
                throw process::StartError(stage.start_errno, stage.start_error);
            return {};
        }
    }
    if (result.timed_out) {
        LOG().error("Command timeout : " + pipeline_repr(cmds));
        if (raise_exception)
            throw process::TimeoutExpired(cmds.back(), limit_seconds());
        return {};
    }
    const process::Result& last = result.last();
    Decoded text;
    try {
        text = decode(last);
    } catch (const process::DecodeError& e) {
        LOG().error(std::string("Command error : ") + e.what());
        if (raise_exception)
            throw;
        return {};
    }
    if (last.status != 0 && !text.err.empty() && logging_error) {
        LOG().error("command execute ERROR,Because:" + without_line_ends(text.err));
    }
    return text.out;
}

Command::Outcome Command::run_single_cmd_with_status(const Argv& cmd, bool logging_error) {
    const process::Result result = process::run(cmd, child_options(process::Input::null()));
    Outcome outcome;
    outcome.status = result.status;
    outcome.timed_out = result.timed_out;
    outcome.start_failed = result.start_failed;
    outcome.start_error = result.start_error;
    if (result.start_failed) {
        LOG().error("Command error : " + result.start_error);
        return outcome;
    }
    outcome.out = process::decode_text(result.out, kEncoding, process::DecodeErrors::Replace);
    outcome.err = process::decode_text(result.err, kEncoding, process::DecodeErrors::Replace);
    if (result.timed_out) {
        LOG().error("Command timeout : " + command_repr(cmd));
        return outcome;
    }
    if (!outcome.err.empty() && logging_error)
        log_error_output(cmd, outcome.err);
    return outcome;
}

}  // namespace vx::collect
