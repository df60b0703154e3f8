/*
 * Runs external commands for the upgrade stages and turns what can go wrong into logged lines and
 * plain return values. A public call picks a policy (time limit, decoding, treatment of bytes)
 * and, where output goes to a file, a set of descriptors, then runs inside attempt, which catches
 * the known exceptions as a Failure. The caller's form of answer decides what becomes of that
 * Failure: an empty text, a status number, no value, or the original exception thrown again.
 * Command lines are masked for the log, while the program itself gets the real arguments.
 */
#include "upgrade/common/command.hpp"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <variant>

#include "base/side_by_side.hpp"
#include "base/text.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade {

namespace process = base::process;

namespace {

// Status of a result whose program could not be started.
constexpr int kStartFailed = -1;

// Works on a copy, argument by argument, so credentials inside a URL do not reach the log while
// the command keeps them.
process::Argv masked(const process::Argv& argv) {
    process::Argv out;
    out.reserve(argv.size());
    for (const std::string& arg : argv)
        out.push_back(base::text::mask_url_credentials(arg));
    return out;
}

std::vector<process::Argv> masked(const std::vector<process::Argv>& argvs) {
    std::vector<process::Argv> out;
    out.reserve(argvs.size());
    for (const process::Argv& argv : argvs)
        out.push_back(masked(argv));
    return out;
}

// The policy of one call; `encoding` must outlive its use.
process::Policy policy_for(std::optional<double> timeout, const std::string& encoding) {
    return Command::kPolicy.limited_to(timeout).decoded_as(encoding);
}

// What was read and dropped needs no decoding.
process::Policy dropping_policy(std::optional<double> timeout, const std::string& encoding) {
    return policy_for(timeout, encoding).replacing_undecodable();
}

// An exception's text may repeat an argument, so it is masked as well.
void log_failure(std::string_view prefix, std::string_view text) {
    log().error(std::string(prefix) + base::text::mask_url_credentials(text));
}

void log_timeout(const process::Argv& argv) {
    log().error("Command timeout : " + process::argv_repr(masked(argv)));
}

void log_timeout(const std::vector<process::Argv>& argvs) {
    log().error("Command timeout : " + process::pipeline_repr(masked(argvs)));
}

void log_error_output(std::string_view err) {
    log().error("command execute ERROR,Because:" + process::without_line_ends(err));
}

// The time-out's text with the argument list masked, for a message handed back.
std::string timeout_text(const process::TimeoutExpired& e) {
    // A second exception is built just for its wording; the one that was caught is kept apart in
    // Failure and still carries the arguments as given.
    return process::TimeoutExpired(masked(e.cmd()), e.seconds()).what();
}

// A descriptor number takes both streams, and StdoutTarget lets the child share this process's
// output with its errors joined in. For anything else, the call keeps its default outputs.
process::Call call_for(const FileFd& file_fd, process::Input input) {
    process::Call call{.input = std::move(input)};
    if (const int* fd = std::get_if<int>(&file_fd)) {
        call.out = process::Output::fd(*fd);
        call.err = process::Output::fd(*fd);
    } else if (std::holds_alternative<StdoutTarget>(file_fd)) {
        call.out = process::Output::inherit();
        call.err = process::Output::to_stdout();
    }
    return call;
}

// For a pipeline the error target applies to every command: the stage process's standard output
// stands for STDOUT, so that no command's error output enters the next command's input.
process::Call pipeline_call_for(const FileFd& file_fd) {
    // Empty input means that the first command meets the end of its input at once and cannot wait
    // for a terminal.
    process::Call call = call_for(file_fd, process::Input::data(""));
    if (std::holds_alternative<StdoutTarget>(file_fd))
        call.err = process::Output::fd(STDOUT_FILENO);
    return call;
}

// A failure that the policy raised, caught: what it was, its text for the log and the answer,
// and the error itself for the operations that pass it on.
struct Failure {
    // The kind decides the log prefix and, in the calls that return a status, the value that
    // stands for the failure.
    enum Kind { Start, Timeout, Wait } kind;
    std::string text;
    std::exception_ptr error;

    [[noreturn]] void rethrow() const { std::rethrow_exception(error); }
};

// Gives back the outcome or a Failure, so callers need no try blocks of their own. The current
// exception is stored for a later rethrow with its type intact. Exceptions of types not named here
// pass through to the caller.
template <class Run>
std::variant<process::Outcome, Failure> attempt(Run run) {
    try {
        return run();
    } catch (const process::StartError& e) {
        return Failure{Failure::Start, e.what(), std::current_exception()};
    } catch (const std::invalid_argument& e) {  // an empty list, a NUL in an argument
        return Failure{Failure::Start, e.what(), std::current_exception()};
    } catch (const process::TimeoutExpired& e) {
        return Failure{Failure::Timeout, timeout_text(e), std::current_exception()};
    } catch (const process::DecodeError& e) {
        return Failure{Failure::Wait, e.what(), std::current_exception()};
    } catch (const process::LookupError& e) {
        return Failure{Failure::Wait, e.what(), std::current_exception()};
    } catch (const std::system_error& e) {  // the children have been ended and reaped
        return Failure{Failure::Wait, e.what(), std::current_exception()};
    }
}

// Logs a failure: "Command error : " for a failed start, "Command timeout : " with the printed
// command, and `wait_prefix` for a failure while waiting.
template <class Cmd>
void log_caught(const Failure& f, const Cmd& cmd, std::string_view wait_prefix) {
    switch (f.kind) {
        case Failure::Start:
            log_failure("Command error : ", f.text);
            break;
        case Failure::Timeout:
            // Cmd is one argument list or a list of them; the matching log_timeout overload prints
            // a single command or a pipeline.
            log_timeout(cmd);
            break;
        case Failure::Wait:
            log_failure(wait_prefix, f.text);
            break;
    }
}

}  // namespace

std::string Command::locale_encoding() {
    // The empty name takes the locale from the environment (LC_ALL, LC_CTYPE, LANG) without
    // changing the process's own. A locale that is not installed yields none, and UTF-8 is used.
    const locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr))
        return "utf-8";
    // Copied into a string before the locale is freed, because the returned pointer may not
    // outlive it. With LANG=C the name is "ANSI_X3.4-1968", which becomes "utf-8"; ISO-8859-1 is
    // returned as it is.
    const std::string codeset = ::nl_langinfo_l(CODESET, loc);
    ::freelocale(loc);
    // The C and POSIX locales name ASCII; their text is read as UTF-8.
    if (codeset.empty() || codeset == "ANSI_X3.4-1968")
        return "utf-8";
    return codeset;
}

namespace {

// Output as the bytes the child wrote (names); the error output read with undecodable bytes
// replaced, for the log.
process::Policy names_policy(std::optional<double> timeout, const std::string& encoding) {
    return policy_for(timeout, encoding).keeping_output_bytes().replacing_undecodable();
}

// The exit status is not looked at: a command that ends with an error still has its output
// returned. A failed run gives an empty text, which a caller can tell from a silent command only
// with raise_exception.
std::string single_output(const process::Argv& cmd, const process::Policy& policy, bool raise_exception,
                          bool show_error) {
    auto r = attempt([&] { return process::execute(cmd, policy); });
    if (const Failure* f = std::get_if<Failure>(&r)) {
        log_caught(*f, cmd, "Command error2 : ");
        if (raise_exception)
            f->rethrow();
        return {};
    }
    const process::Outcome& o = std::get<process::Outcome>(r);
    // Error output is logged even when the command succeeded, unlike in run_mult_cmd.
    if (!o.err.empty() && show_error)
        log_error_output(o.err);
    return o.out;
}

}  // namespace

std::string Command::run_single_cmd(const process::Argv& cmd, std::optional<double> timeout, bool raise_exception,
                                    bool show_error) {
    // Held in a local because the policy refers to it until the command has ended; passing the
    // call's result directly into a stored policy would leave it dangling.
    const std::string encoding = locale_encoding();
    return single_output(cmd, policy_for(timeout, encoding), raise_exception, show_error);
}

std::string Command::run_single_cmd_names(const process::Argv& cmd, std::optional<double> timeout, bool raise_exception,
                                          bool show_error) {
    const std::string encoding = locale_encoding();
    return single_output(cmd, names_policy(timeout, encoding), raise_exception, show_error);
}

namespace {

// run_single_cmd_wirte_file's run under `policy`, with `call`'s descriptors.
std::optional<int> run_to_file(const process::Argv& cmd, const FileFd& file_fd, const process::Policy& policy,
                               std::optional<process::Environment> env, std::vector<int> inherited) {
    // The child shares this process's standard input here, whereas a pipeline gets an empty one.
    process::Call call = call_for(file_fd, process::Input::inherit());
    call.env = std::move(env);
    call.inherited_fds = std::move(inherited);
    auto r = attempt([&] { return process::execute(cmd, policy, call); });
    if (const Failure* f = std::get_if<Failure>(&r)) {
        log_caught(*f, cmd, "Command error : ");
        // Three answers keep the failures apart: -1 when the program did not start, no value after
        // a time-out, and -9 (SIGKILL) when waiting or decoding failed.
        switch (f->kind) {
            case Failure::Start:
                return kStartFailed;
            case Failure::Timeout:
                return std::nullopt;
            case Failure::Wait:
                return -SIGKILL;
        }
    }
    return std::get<process::Outcome>(r).status;
}

}  // namespace

std::optional<int> Command::run_single_cmd_wirte_file(const process::Argv& cmd, const FileFd& file_fd,
                                                      std::optional<double> timeout,
                                                      std::optional<process::Environment> env) {
    const std::string encoding = locale_encoding();
    return run_to_file(cmd, file_fd, dropping_policy(timeout, encoding), std::move(env), {});
}

std::optional<int> Command::run_copy_script(const process::Argv& cmd, const FileFd& file_fd,
                                            std::optional<process::Environment> env, std::vector<int> inherited) {
    // No time limit is taken from the caller; the limits are those of kScriptCopyPolicy. The
    // inherited descriptors are handed on so that the script can use them.
    const std::string encoding = locale_encoding();
    const process::Policy policy = kScriptCopyPolicy.decoded_as(encoding).replacing_undecodable();
    return run_to_file(cmd, file_fd, policy, std::move(env), std::move(inherited));
}

namespace {

void log_run(const process::Argv& cmd) {
    log().debug("run cmd:" + base::text::join(" ", masked(cmd)));
}

// Separate from answer_of so that commands can run side by side while their logging waits until
// all have ended.
std::variant<process::Outcome, Failure> run_for_answer(const process::Argv& cmd, std::optional<double> timeout,
                                                       const std::string& encoding,
                                                       const process::Policy& policy = Command::kPolicy) {
    return attempt([&] { return process::execute(cmd, policy.limited_to(timeout).decoded_as(encoding)); });
}

// The text of the pair depends on the result. A run that failed gives -1 and the error's words. A
// non-zero status with error output gives that output in place of the standard one, but only if
// errors are shown: status 2 with "not found" on the error stream returns {2, "not found"}, and
// with is_show_error false {2, standard output}.
std::pair<int, std::string> answer_of(const std::variant<process::Outcome, Failure>& r, const process::Argv& cmd,
                                      bool is_show_error) {
    if (const Failure* f = std::get_if<Failure>(&r)) {
        log_caught(*f, cmd, "Command error2 : ");
        return {kStartFailed, f->text};
    }
    const process::Outcome& o = std::get<process::Outcome>(r);
    // An outcome without a status is treated as -1, so it takes the error path below and is not
    // mistaken for success.
    const int status = o.status.value_or(kStartFailed);
    if (!o.err.empty() && is_show_error && status != 0) {
        const std::string cleaned = process::without_line_ends(o.err);
        log_error_output(cleaned);
        return {status, cleaned};
    }
    return {status, o.out};
}

}  // namespace

std::pair<int, std::string> Command::run_single_cmd_ret_code_and_msg(const process::Argv& cmd,
                                                                     std::optional<double> timeout,
                                                                     bool is_show_error) {
    log_run(cmd);
    return answer_of(run_for_answer(cmd, timeout, locale_encoding()), cmd, is_show_error);
}

std::pair<int, std::string> Command::run_single_cmd_ret_code_and_names(const process::Argv& cmd,
                                                                       std::optional<double> timeout,
                                                                       bool is_show_error) {
    log_run(cmd);
    const std::string encoding = locale_encoding();
    return answer_of(attempt([&] { return process::execute(cmd, names_policy(timeout, encoding)); }), cmd,
                     is_show_error);
}

std::vector<std::pair<int, std::string>> Command::run_cmds_ret_code_and_msg(const std::vector<process::Argv>& cmds,
                                                                            std::size_t width,
                                                                            std::optional<double> timeout,
                                                                            bool is_show_error) {
    // Logged up front in list order, since the runs overlap and their own order is not fixed.
    for (const process::Argv& cmd : cmds)
        log_run(cmd);
    const std::string encoding = locale_encoding();
    // One slot for each command, allocated before the runs start: every call writes its own index,
    // so the vector never grows under them.
    std::vector<std::optional<std::variant<process::Outcome, Failure>>> results(cmds.size());
    const std::vector<std::exception_ptr> raised = base::side_by_side(cmds.size(), width, [&](std::size_t i) {
        results[i] = run_for_answer(cmds[i], timeout, encoding, Command::kCopyPolicy);
    });
    // Must come before the slots are read, because a command whose run threw has left its slot
    // empty. If several threw, the first in list order is the one passed on.
    for (const std::exception_ptr& error : raised)
        if (error)
            std::rethrow_exception(error);
    std::vector<std::pair<int, std::string>> answers;
    answers.reserve(cmds.size());
    // Answers follow the order of cmds, whichever command ended first, and error lines are logged
    // in that order too.
    for (std::size_t i = 0; i < cmds.size(); ++i)
        answers.push_back(answer_of(*results[i], cmds[i], is_show_error));
    return answers;
}

std::string Command::run_mult_cmd(const std::vector<process::Argv>& cmds, std::optional<double> timeout,
                                  bool raise_exception, bool show_error) {
    const std::string encoding = locale_encoding();
    auto r = attempt([&] {
        return process::execute_pipeline(cmds, policy_for(timeout, encoding), {.input = process::Input::data("")});
    });
    if (const Failure* f = std::get_if<Failure>(&r)) {
        log_caught(*f, cmds, "Command error : ");
        // A time-out is thrown even when raise_exception is false, so a caller that expects an
        // empty text on failure must still be ready for this exception.
        if (raise_exception || f->kind == Failure::Timeout)
            f->rethrow();
        return {};
    }
    const process::Outcome& o = std::get<process::Outcome>(r);
    // Output of a failed pipeline is returned all the same; the status serves only to decide
    // whether the error output is logged.
    if (o.status != 0 && !o.err.empty() && show_error)
        log_error_output(o.err);
    return o.out;
}

int Command::run_mult_cmd_wirte_file(const std::vector<process::Argv>& cmds, const FileFd& file_fd,
                                     std::optional<double> timeout) {
    const std::string encoding = locale_encoding();
    auto r = attempt([&] {
        return process::execute_pipeline(cmds, dropping_policy(timeout, encoding), pipeline_call_for(file_fd));
    });
    if (const Failure* f = std::get_if<Failure>(&r)) {
        log_caught(*f, cmds, "Command error : ");
        // A plain int cannot say "no value", so a time-out leaves as an exception here, unlike in
        // run_to_file. The rethrow does not return, and the case below it is not entered.
        switch (f->kind) {
            case Failure::Start:
                return kStartFailed;
            case Failure::Timeout:
                f->rethrow();
            case Failure::Wait:
                return -SIGKILL;
        }
    }
    return std::get<process::Outcome>(r).status.value_or(kStartFailed);
}

// Logs nothing itself and answers failure with no value, which differs from a successful command
// that printed nothing (an empty text). Only the refused argument is caught here; other exceptions
// go to the caller.
std::optional<std::string> Command::output_bytes_if_ok(const process::Argv& cmd, std::string input) {
    try {
        process::Outcome o =
            process::execute(cmd, kQuietBytesPolicy, {.input = process::Input::data(std::move(input))});
        if (!o.ok())
            return std::nullopt;
        // The move is needed to avoid a copy, since a member of a local is not moved out by
        // itself.
        return std::move(o.out);
    } catch (const std::invalid_argument&) {  // a NUL in an argument
        return std::nullopt;
    }
}

// Bytes that do not fit the locale's encoding, or an encoding name that is not known, give no
// value; nothing is replaced, so a returned text stands for exactly the bytes given.
std::optional<std::string> Command::output_text(std::string_view bytes) {
    try {
        return process::decode_text(bytes, locale_encoding());
    } catch (const process::DecodeError&) {
        return std::nullopt;
    } catch (const process::LookupError&) {
        return std::nullopt;
    }
}

}  // namespace vx::upgrade
