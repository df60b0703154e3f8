#include "uplift_probe/component/command.hpp"

#include <optional>
#include <stdexcept>

#include "base/process.hpp"
#include "base/text.hpp"
#include "common/logger_generator.hpp"

namespace vx::probe {

namespace process = base::process;

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

// Standard streams are decoded in the locale's encoding; this system runs in UTF-8.
constexpr std::string_view kEncoding = "utf-8";

std::string cleaned(std::string_view err) {
    std::string out;
    out.reserve(err.size());
    for (char c : err) {
        if (c != '\n' && c != '\r')
            out += c;
    }
    return out;
}

process::Options child_options(std::optional<double> timeout) {
    process::Options options;
    options.timeout = process::seconds(timeout);
    options.new_session = true;
    return options;
}

// A child that could not be started: logged, then passed on when asked for.
// False when it did start.
bool start_failed(const process::Result& result, bool raise_exception) {
    if (!result.start_failed)
        return false;
    LOG().error("Command error : " + result.start_error);
    if (raise_exception)
        throw process::StartError(result.start_errno, result.start_error);
    return true;
}

struct Texts {
    std::string out;
    std::string err;
};

// The child's two outputs as text. Output that does not decode is logged, then
// passed on when asked for; nothing is returned for it otherwise.
std::optional<Texts> decoded(const process::Result& result, bool raise_exception) {
    try {
        return Texts{process::decode_text(result.out, kEncoding), process::decode_text(result.err, kEncoding)};
    } catch (const process::DecodeError& e) {
        LOG().error(std::string("Command error : ") + e.what());
        if (raise_exception)
            throw;
        return std::nullopt;
    }
}

}  // namespace

std::string argv_repr(const std::vector<std::string>& cmd) {
    return base::text::repr(cmd);
}

std::string argv_list_repr(const std::vector<std::vector<std::string>>& cmds) {
    std::string out = "[";
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        if (i != 0)
            out += ", ";
        out += argv_repr(cmds[i]);
    }
    out += "]";
    return out;
}

std::string Command::run_single_cmd(const std::vector<std::string>& cmd, std::optional<double> timeout,
                                    bool raise_exception, bool show_error) {
    process::Options options = child_options(timeout);
    options.input = process::Input::inherit();
    const process::Result result = process::run(cmd, options);
    if (start_failed(result, raise_exception))
        return {};
    if (result.timed_out) {
        LOG().error("Command timeout : " + argv_repr(cmd));
        if (raise_exception)
            throw process::TimeoutExpired(cmd, timeout.value_or(0.0));
        return {};
    }
    const std::optional<Texts> texts = decoded(result, raise_exception);
    if (!texts)
        return {};
    if (!texts->err.empty() && show_error)
        LOG().error("command execute ERROR,Because:" + cleaned(texts->err));
    return texts->out;
}

std::string Command::run_mult_cmd(const std::vector<std::vector<std::string>>& cmds, std::optional<double> timeout,
                                  bool raise_exception, bool show_error) {
    if (cmds.empty()) {
        const std::invalid_argument failure("no command to run in the pipeline");
        LOG().error(std::string("Command error : ") + failure.what());
        if (raise_exception)
            throw failure;
        return {};
    }
    process::Options options = child_options(timeout);
    options.input = process::Input::data("");
    const process::PipelineResult result = process::run_pipeline(cmds, options);
    for (const process::Result& stage : result.stages) {
        if (start_failed(stage, raise_exception))
            return {};
    }
    if (result.timed_out) {
        LOG().error("Command timeout : " + argv_list_repr(cmds));
        throw process::TimeoutExpired(cmds.back(), timeout.value_or(0.0));
    }
    const process::Result& last = result.last();
    const std::optional<Texts> texts = decoded(last, raise_exception);
    if (!texts)
        return {};
    if (last.status != 0 && !texts->err.empty() && show_error) {
        LOG().error("command execute ERROR,Because:" + cleaned(texts->err));
    }
    return texts->out;
}

Command::Outcome Command::run_with_status(const std::vector<std::string>& cmd,
                                          const std::optional<std::filesystem::path>& cwd,
                                          std::optional<double> timeout, bool show_error) {
    process::Options options = child_options(timeout);
    options.input = process::Input::null();
    options.cwd = cwd;
    const process::Result result = process::run(cmd, options);
    start_failed(result, true);
    if (result.timed_out) {
        LOG().error("Command timeout : " + argv_repr(cmd));
        throw process::TimeoutExpired(cmd, timeout.value_or(0.0));
    }
    Outcome outcome;
    outcome.out = process::decode_text(result.out, kEncoding, process::DecodeErrors::Replace);
    outcome.err = process::decode_text(result.err, kEncoding, process::DecodeErrors::Replace);
    outcome.status = result.status;
    if (!outcome.err.empty() && show_error)
        LOG().error("command execute ERROR,Because:" + cleaned(outcome.err));
    return outcome;
}

}  // namespace vx::probe
