/*
 * Runs one command or a pipeline through the process core and turns the result into an Outcome or
 * an exception, as the Policy says. Both entry points take the same path: reject empty argument
 * vectors, try the encoding, run, then check for a failed wait, a failed start and a time-out
 * before decoding. An Outcome is filled step by step along that path, and a helper that returns
 * false or no value has already put the failure into it. Failures are logged before they are
 * raised, so a raised one leaves its line too.
 */
#include "base/process_policy.hpp"

#include <csignal>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"

namespace vx::base::process {

namespace {

std::string redacted(const Policy& policy, std::string text) {
    return policy.logging.redact ? policy.logging.redact(text) : text;
}

// The prefix is logged as it stands; only the text after it passes through the policy's redaction.
void log_failure(const Policy& policy, std::string_view prefix, std::string text) {
    if (policy.logging.to)
        policy.logging.to().error(std::string(prefix) + redacted(policy, std::move(text)));
}

void log_error_output(const Policy& policy, std::string_view line, const Argv& argv, std::string_view err) {
    if (!policy.logging.to || line.empty())
        return;
    // Stripping comes before the emptiness test: error output of "\n" is dropped with
    // strip_error_output, but without it still gives a line, with an empty {err}.
    const std::string text = policy.logging.strip_error_output ? text::strip(err) : std::string(err);
    if (text.empty())
        return;
    // Arguments are joined before redaction, so the redact function sees the whole command line at
    // once.
    policy.logging.to().error(fmt::format(fmt::runtime(line), fmt::arg("cmd", redacted(policy, text::join(" ", argv))),
                                          fmt::arg("err", redacted(policy, without_line_ends(text)))));
}

std::string decoded(const Policy& policy, std::string_view bytes, DecodeErrors errors) {
    return policy.decoding.universal_newlines ? decode_text(bytes, policy.decoding.encoding, errors)
                                              : decode(bytes, policy.decoding.encoding, errors);
}

// Serves only the text of TimeoutExpired; the limit that is enforced is set in options_for.
double limit_seconds(const Policy& policy) {
    return policy.time_limit.value_or(0.0);
}

Options options_for(const Policy& policy, const Call& call) {
    Options options;
    options.input = call.input;
    options.out = call.out;
    options.err = call.err;
    options.timeout = seconds(policy.time_limit);
    options.new_session = policy.new_session;
    options.end_with_caller = policy.end_with_caller;
    options.end_group_with_caller = policy.end_group_with_caller;
    options.inherited_fds = call.inherited_fds;
    options.cwd = call.cwd;
    options.env = call.env;
    options.file_size_limit = call.file_size_limit;
    options.on_spawn = call.on_spawn;
    options.on_reap = call.on_reap;
    return options;
}

// An unknown encoding is found before anything is started. False when it is reported in `o`.
bool encoding_known(const Policy& policy, Outcome& o) {
    try {
        // Decoding no bytes cannot meet undecodable ones, so only the codec lookup can fail here.
        decode(std::string_view(), policy.decoding.encoding);
        return true;
    } catch (const LookupError& e) {
        log_failure(policy, "Command error : ", e.what());
        if (policy.raises.decode)
            throw;
        o.decode_failed = true;
        o.decode_error = e.what();
        o.status = kStatusNotFound;
        return false;
    }
}

// The core's run, with a failure while waiting raised or reported in `o`.
template <class Run>
auto guarded(const Policy& policy, Outcome& o, Run run) -> std::optional<decltype(run())> {
    try {
        return run();
    } catch (const std::system_error& e) {
        // The children have been ended and reaped.
        if (policy.logging.wait_failure)
            log_failure(policy, "Command error : ", e.what());
        if (policy.raises.wait)
            throw;
        o.wait_failed = true;
        // Gives -9, the status form of a child ended by SIGKILL, so a failed wait cannot pass for
        // success.
        o.status = -SIGKILL;
        return std::nullopt;
    }
}

Outcome start_failure(const Policy& policy, const Result& r) {
    log_failure(policy, "Command error : ", r.start_error);
    if (policy.raises.start)
        throw StartError(r.start_errno, r.start_error);
    Outcome o;
    o.status = r.status;
    o.start_failed = true;
    o.start_error = r.start_error;
    o.start_errno = r.start_errno;
    return o;
}

// What was read before the limit, leniently decoded.
void fill_timed_out(const Policy& policy, const Result& r, Outcome& o) {
    // Replace is used whatever the policy's error mode, because the limit can cut a character in
    // two: "é" in utf-8 is C3 A9, and strict decoding of a lone C3 would turn the time-out into a
    // decoding failure.
    o.out = policy.decoding.raw_output ? r.out : decoded(policy, r.out, DecodeErrors::Replace);
    o.err = policy.decoding.raw_error_output ? r.err : decoded(policy, r.err, DecodeErrors::Replace);
    o.status = r.status;
    o.timed_out = true;
}

// Decodes both streams into `o`; false when that failed and is reported in `o`.
bool fill_decoded(const Policy& policy, const Result& r, Outcome& o) {
    o.status = r.status;
    try {
        o.out = policy.decoding.raw_output ? r.out : decoded(policy, r.out, policy.decoding.errors);
        o.err = policy.decoding.raw_error_output ? r.err : decoded(policy, r.err, policy.decoding.errors);
        return true;
    } catch (const DecodeError& e) {
        log_failure(policy, "Command error : ", e.what());
        if (policy.raises.decode)
            throw;
        // The standard output may already be decoded when the error output fails; both are cleared
        // so that no half result is handed back.
        o.out.clear();
        o.err.clear();
        o.decode_failed = true;
        o.decode_error = e.what();
        return false;
    }
}

}  // namespace

bool Policy::failed(const Outcome& outcome) const {
    if (outcome.failed_to_run())
        return true;
    switch (fails_on) {
        case FailureRule::FailedToRun:
            return false;
        case FailureRule::NonZeroStatus:
            // An empty optional compares unequal to 0, so a missing status fails the run, as do 1
            // and -15.
            return outcome.status != 0;
        case FailureRule::NonZeroStatusOrErrorOutput:
            return outcome.status != 0 || !outcome.err.empty();
    }
    return true;
}

Outcome execute(const Argv& argv, const Policy& policy, const Call& call) {
    if (argv.empty())
        throw std::invalid_argument("empty argument vector");
    Outcome o;
    if (!encoding_known(policy, o))
        return o;
    const std::optional<Result> r = guarded(policy, o, [&] { return run(argv, options_for(policy, call)); });
    if (!r)
        return o;
    if (r->start_failed)
        return start_failure(policy, *r);
    if (r->timed_out) {
        log_failure(policy, "Command timeout : ", argv_repr(argv));
        if (policy.raises.timeout)
            throw TimeoutExpired(argv, limit_seconds(policy));
        fill_timed_out(policy, *r, o);
        return o;
    }
    if (fill_decoded(policy, *r, o))
        log_error_output(policy, policy.logging.error_output, argv, o.err);
    return o;
}

Outcome execute_pipeline(const std::vector<Argv>& argvs, const Policy& policy, const Call& call) {
    if (argvs.empty())
        throw std::invalid_argument("no command to run in the pipeline");
    // Every command is checked before the first starts, so a bad later entry leaves nothing
    // running.
    for (const Argv& argv : argvs)
        if (argv.empty())
            throw std::invalid_argument("empty argument vector");
    Outcome o;
    if (!encoding_known(policy, o))
        return o;
    const std::optional<PipelineResult> p =
        guarded(policy, o, [&] { return run_pipeline(argvs, options_for(policy, call)); });
    if (!p)
        return o;
    // After a failed start no later command was attempted: the failed one is the last entry.
    const Result& last = p->last();
    if (last.start_failed)
        return start_failure(policy, last);
    if (p->timed_out) {
        // Built even when it is not raised, since its what() supplies {what} in the log line. It
        // names the last command only.
        TimeoutExpired timeout(argvs.back(), limit_seconds(policy));
        if (policy.logging.to)
            policy.logging.to().error(fmt::format(fmt::runtime(policy.logging.pipeline_timeout),
                                                  fmt::arg("cmds", redacted(policy, pipeline_repr(argvs))),
                                                  fmt::arg("what", redacted(policy, timeout.what()))));
        if (policy.raises.timeout || policy.raises.pipeline_timeout)
            throw timeout;
        fill_timed_out(policy, last, o);
        return o;
    }
    // Only a stage before the last is recorded: of 3 stages, index 1 passes (2 < 3) and index 2
    // does not, its failure being in o.status already. Policy::failed ignores earlier_failure, so
    // callers who care must look at it themselves.
    if (const std::optional<std::size_t> failed = p->failed_stage(); failed && *failed + 1 < p->stages.size()) {
        const Result& stage = p->stages[*failed];
        o.earlier_failure = Outcome::Stage{*failed, stage.status, decoded(policy, stage.err, DecodeErrors::Replace)};
    }
    if (fill_decoded(policy, last, o) && o.status != 0)
        log_error_output(policy, policy.logging.pipeline_error_output, argvs.back(), o.err);
    return o;
}

std::string argv_repr(const Argv& argv) {
    return text::repr(argv);
}

std::string pipeline_repr(const std::vector<Argv>& argvs) {
    std::string out = "[";
    for (std::size_t i = 0; i < argvs.size(); ++i) {
        if (i != 0)
            out += ", ";
        out += argv_repr(argvs[i]);
    }
    return out + "]";
}

// Nothing takes the place of a line end, so "a\r\nb" becomes "ab".
std::string without_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\n' && c != '\r')
            out += c;
    return out;
}

}  // namespace vx::base::process
