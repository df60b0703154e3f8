#include "env_check/actor_common_methods/execute_cmd.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/shell_words.hpp"
#include "base/text.hpp"

namespace vx::env_check {

namespace process = base::process;

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

std::string status_text(const std::optional<int>& status) {
    return status ? std::to_string(*status) : std::string("None");
}

// The pair of execute_cmd and execute_cmds for a run under `policy`, whose failures to run the
// policy has logged; a failed run's error output is logged after `because`.
CmdResult judged(const process::Outcome& o, const process::Policy& policy, std::string_view because) {
    if (o.start_failed)
        return {-1, "execute cmd error"};
    if (o.timed_out)
        return {-1, "time out"};
    if (o.failed_to_run())
        return {-1, "get result error"};
    if (policy.failed(o)) {
        std::string error_text = process::without_line_ends(o.err);
        LOG().error(std::string(because) + error_text);
        LOG().error("command execute ERROR,Because: returncode " + status_text(o.status));
        return {-1, std::move(error_text)};
    }
    return {0, base::text::strip(o.out)};
}

}  // namespace

CmdResult ExecuteCmd::execute_cmd(std::string_view cmd, double, bool, bool) {
    LOG().info("current execute command is < " + std::string(cmd) + ">");
    return {-1, "The input parameter is incorrect."};
}

CmdResult ExecuteCmd::execute_cmd(const std::vector<Argv>& cmd, double timeout, bool raise_exception, bool show_error) {
    LOG().info("current execute command is < " + process::pipeline_repr(cmd) + ">");
    if (cmd.empty())
        throw std::out_of_range("list index out of range");
    return execute_cmds(cmd, timeout, raise_exception, show_error);
}

CmdResult ExecuteCmd::execute_cmd(const Argv& cmd, double timeout, bool raise_exception, bool show_error) {
    LOG().info("current execute command is < " + process::argv_repr(cmd) + ">");
    if (cmd.empty())
        throw std::out_of_range("list index out of range");
    const process::Policy policy =
        kPolicy.limited_to(timeout).raising(raise_exception).failing_on_error_output(show_error);
    return judged(process::execute(cmd, policy), policy, "command execute ERROR,Because:");
}

CmdResult ExecuteCmd::execute_cmds(const std::vector<Argv>& cmds, double timeout, bool raise_exception,
                                   bool show_error) {
    LOG().info("current execute command has a pipe character");
    if (cmds.empty() || std::any_of(cmds.begin(), cmds.end(), [](const Argv& stage) { return stage.empty(); })) {
        LOG().error("Command error : list index out of range");
        if (raise_exception)
            throw std::out_of_range("list index out of range");
        return {-1, cmds.empty() ? "get result error" : "execute cmd error"};
    }
    const process::Policy policy =
        kPolicy.limited_to(timeout).raising(raise_exception).failing_on_error_output(show_error);
    // The first command reads end of input; every stage is reaped, after the limit too.
    return judged(process::execute_pipeline(cmds, policy, {.input = process::Input::data("")}), policy,
                  "command execute ERROR,Because: error ");
}

// ---- execute_cmd_backup ---------------------------------------------------

namespace {

bool isdir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

using Clock = std::chrono::steady_clock;

double seconds_left(Clock::time_point deadline) {
    return std::max(0.0, std::chrono::duration<double>(deadline - Clock::now()).count());
}

// `mv [-f|--force] [--] SOURCE... TARGET` by rename(2); no value when the form is not that one.
std::optional<CmdResult> move_in_process(const Argv& argv, Clock::time_point deadline) {
    std::size_t i = 1;
    for (; i < argv.size(); ++i) {
        if (argv[i] == "-f" || argv[i] == "--force")
            continue;
        if (argv[i] == "--") {
            ++i;
            break;
        }
        if (!argv[i].empty() && argv[i][0] == '-')
            return std::nullopt;
        break;
    }
    if (argv.size() < i + 2)
        return std::nullopt;
    const std::string& target = argv.back();
    const bool into_folder = isdir(target);
    if (!into_folder && argv.size() - i > 2)
        return std::nullopt;
    int status = 0;
    for (std::size_t k = i; k + 1 < argv.size(); ++k) {
        if (Clock::now() >= deadline) {
            LOG().error("execute command error time out after moving " + std::to_string(k - i) + " entries");
            return CmdResult{-1, ""};
        }
        const std::string& source = argv[k];
        const std::string dest =
            into_folder ? base::fs::join(target, base::fs::basename(base::text::rstrip(source, "/"))) : target;
        if (::rename(source.c_str(), dest.c_str()) == 0)
            continue;
        const int err = errno;
        if (err == EXDEV) {
            // Another file system: the mv program copies and removes.
            const process::Outcome r = process::execute({"mv", "-f", "--", source, dest},
                                                        ExecuteCmd::kBackupPolicy.limited_to(seconds_left(deadline)),
                                                        {.err = process::Output::inherit()});
            if (r.ok())
                continue;
            LOG().error("execute command error mv " + source + " " + dest +
                        (r.timed_out ? std::string(": time out") : ": exit status " + status_text(r.status)));
            if (r.timed_out)
                return CmdResult{-1, ""};
        } else {
            LOG().error("execute command error mv: cannot move " + base::text::repr(source) + " to " +
                        base::text::repr(dest) + ": " + base::fs::OsError(err, source).what());
        }
        status = 1;
    }
    return CmdResult{status, ""};
}

}  // namespace

CmdResult ExecuteCmd::execute_cmd_backup(const std::string& cmd, double timeout) {
    LOG().info("current execute command is < " + cmd + " >");
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    Argv argv;
    try {
        argv = base::shell_words::to_argv(cmd);
    } catch (const base::shell_words::NeedsShell& e) {
        LOG().error(std::string("execute command error the command line needs a shell (") + e.what() + "), refused");
        return {-1, ""};
    }
    if (argv[0] == "mv") {
        if (std::optional<CmdResult> moved = move_in_process(argv, deadline))
            return *moved;
    }

    const process::Outcome r =
        process::execute(argv, kBackupPolicy.limited_to(seconds_left(deadline)), {.err = process::Output::inherit()});
    if (r.start_failed) {
        LOG().error("execute command error " + r.start_error);
        return {r.status.value_or(-1), ""};
    }
    if (r.timed_out) {
        LOG().error(std::string("execute command error ") + process::TimeoutExpired(argv, timeout).what());
        return {-1, ""};
    }
    if (r.failed_to_run() || !r.status) {
        LOG().error("execute command error " + (r.decode_failed ? r.decode_error : std::string("waiting failed")));
        return {-1, ""};
    }
    std::string out = r.out;
    // As a command substitution gives it: trailing line feeds dropped; leading white space too.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return {*r.status, base::text::lstrip(out)};
}

}  // namespace vx::env_check
