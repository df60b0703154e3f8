#include "common/command_executor.hpp"

#include <csignal>
#include <stdexcept>

#include "base/process.hpp"

namespace vx::common {

namespace process = vx::base::process;

namespace {

constexpr const char* kUtf8 = "utf-8";

CommandResult failure(std::optional<int> status) {
    return CommandResult{std::string(), std::string(), status};
}

// The error stream as one line: every "\n", then every "\r", removed.
std::string squeeze(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\n' && c != '\r')
            out += c;
    return out;
}

// An unknown encoding is found before anything is started.
void check_encoding(const std::string& encoding) {
    process::decode(std::string_view(), encoding);
}

process::Options options_for(std::optional<double> timeout) {
    process::Options o;
    o.new_session = true;
    o.timeout = process::seconds(timeout);
    return o;
}

}  // namespace

CommandResult CommandExecutor::run_single_cmd(const std::vector<std::string>& cmd, std::optional<double> timeout,
                                              bool raise_exception, bool show_error,
                                              const std::optional<std::string>& encoding) {
    if (cmd.empty())
        throw std::out_of_range("list index out of range");
    const std::string enc = encoding.value_or(kUtf8);
    try {
        check_encoding(enc);
    } catch (const std::exception&) {
        if (raise_exception)
            throw;
        return failure(process::kStatusNotFound);
    }

    process::Options o = options_for(timeout);
    process::Result r;
    try {
        r = process::run(cmd, o);
    } catch (const std::system_error&) {
        // Failed while waiting; the child has been ended and collected.
        if (raise_exception)
            throw;
        return failure(-SIGKILL);
    }
    if (r.start_failed) {
        if (raise_exception)
            throw process::StartError(r.start_errno, r.start_error);
        return failure(r.status);
    }
    if (r.timed_out) {
        if (raise_exception)
            throw process::TimeoutExpired(cmd, timeout.value_or(0));
        return failure(r.status);
    }
    std::string out, err;
    try {
        out = process::decode_text(r.out, enc);
        err = process::decode_text(r.err, enc);
    } catch (const std::exception&) {
        if (raise_exception)
            throw;
        return failure(r.status);
    }
    std::string error_text = (!err.empty() && show_error) ? squeeze(std::move(err)) : std::string();
    return CommandResult{std::move(out), std::move(error_text), r.status};
}

CommandResult CommandExecutor::run_mult_cmd(const std::vector<std::vector<std::string>>& cmds,
                                            std::optional<double> timeout, const MultCmdOptions& options) {
    for (const auto& cmd : cmds)
        if (cmd.empty())
            throw std::out_of_range("list index out of range");
    if (cmds.empty()) {
        if (options.raise_exception)
            throw std::out_of_range("list index out of range");
        return failure(process::kStatusNotFound);
    }
    const std::string enc = options.encoding.value_or(kUtf8);
    try {
        check_encoding(enc);
    } catch (const std::exception&) {
        if (options.raise_exception)
            throw;
        return failure(process::kStatusNotFound);
    }

    process::Options o = options_for(timeout);
    o.input = process::Input::data("");
    const bool to_descriptor = options.file_descriptor != 0;
    if (to_descriptor)
        o.out = process::Output::fd(options.file_descriptor);

    process::PipelineResult p;
    try {
        p = process::run_pipeline(cmds, o);
    } catch (const std::system_error&) {
        if (options.raise_exception)
            throw;
        return failure(-SIGKILL);
    }
    if (p.timed_out)
        throw process::TimeoutExpired(cmds.back(), timeout.value_or(0));
    const process::Result& last = p.last();
    if (last.start_failed) {
        if (options.raise_exception)
            throw process::StartError(last.start_errno, last.start_error);
        return failure(last.status);
    }

    // The stage whose failure the result reports: the last one when it
    // failed, else the first earlier one that failed.
    std::size_t reported = p.stages.size() - 1;
    if (last.status == 0) {
        if (auto failed = p.failed_stage())
            reported = *failed;
    }
    const process::Result& shown = p.stages[reported];

    std::optional<std::string> out;
    std::string err;
    try {
        if (!to_descriptor)
            out = process::decode_text(last.out, enc);
        err = process::decode_text(last.err, enc);
        // An earlier command's error text only explains its failure: decoding it
        // never fails the call.
        if (reported != p.stages.size() - 1)
            err = process::decode_text(shown.err, enc, process::DecodeErrors::Replace);
    } catch (const std::exception&) {
        if (options.raise_exception)
            throw;
        return failure(shown.status);
    }
    std::string error_text;
    if (shown.status != 0 && !err.empty() && options.show_error)
        error_text = squeeze(std::move(err));
    return CommandResult{std::move(out), std::move(error_text), shown.status};
}

}  // namespace vx::common
