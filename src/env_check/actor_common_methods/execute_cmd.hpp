// The actors' runner of outside programs, two policies over the process core. kPolicy: every
// program is an argument vector (no shell) started in a session of its own, with both output
// streams read as UTF-8 text (strict, line ends normalised) and a limit on the wait (30 s unless
// given). At the limit the child and its process group are ended and reaped. Failures to run are
// logged on the upgrade-check log ("Command error : ...", "Command timeout : ...").
//
// execute_cmd and execute_cmds give (0, trimmed standard output) on success and (-1, text)
// otherwise, never the program's own status:
//   non-zero exit status, or error output while show_error  -> (-1, error output without line ends)
//   execute_cmd given a command line as one text          -> (-1, "The input parameter is incorrect.")
//   a program that cannot be started                        -> (-1, "execute cmd error")
//   the time limit                                          -> (-1, "time out")
//   output that cannot be decoded, an empty pipeline        -> (-1, "get result error")
// With raise_exception the last three throw instead (base::process::StartError,
// base::process::TimeoutExpired, base::process::DecodeError or std::out_of_range), after the
// same log line. A missing exit status (a child that was not collected) counts as a failure.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/process_policy.hpp"
#include "common/logger_generator.hpp"

namespace vx::env_check {

using Argv = std::vector<std::string>;
// (status, text)
using CmdResult = std::pair<int, std::string>;

class ExecuteCmd {
  public:
    static constexpr double kDefaultTimeout = 30;
    // The limit of execute_cmd_backup.
    static constexpr double kBackupTimeout = 300;

    // execute_cmd and execute_cmds: 30 s unless the call says otherwise, own session, utf-8
    // strict; a non-zero status or any error output fails (show_error false: the status alone);
    // nothing raised (raise_exception raises start, time-out, decoding and wait failures); failures
    // to run logged on the upgrade-check log, a pipeline's time-out with the commands and the
    // time-out's description.
    static constexpr base::process::Policy kPolicy{
        .time_limit = kDefaultTimeout,
        .new_session = true,
        .decoding = {.encoding = "utf-8", .errors = base::process::DecodeErrors::Strict},
        .fails_on = base::process::FailureRule::NonZeroStatusOrErrorOutput,
        .raises = {},
        .logging = {.to = &common::UPLIFT_PROBE_LOG,
                    .pipeline_timeout = "Command timeout : {cmds} , {what}",
                    .wait_failure = true},
    };
    // execute_cmd_backup: 300 s, own session, utf-8 strict; the command's status is handed back,
    // only a failure to run fails; nothing raised; the core logs nothing (the runner writes its
    // own "execute command error" lines).
    static constexpr base::process::Policy kBackupPolicy{
        .time_limit = kBackupTimeout,
        .new_session = true,
        .decoding = {.encoding = "utf-8", .errors = base::process::DecodeErrors::Strict},
        .fails_on = base::process::FailureRule::FailedToRun,
        .raises = {},
        .logging = {},
    };

    ExecuteCmd() = delete;

    // One program. An empty `cmd` throws std::out_of_range after the info line.
    static CmdResult execute_cmd(const Argv& cmd, double timeout = kDefaultTimeout, bool raise_exception = false,
                                 bool show_error = true);
    // A pipeline given to execute_cmd: logged as such, then execute_cmds.
    static CmdResult execute_cmd(const std::vector<Argv>& cmd, double timeout = kDefaultTimeout,
                                 bool raise_exception = false, bool show_error = true);
    // A command line as one text is refused; nothing is started.
    static CmdResult execute_cmd(std::string_view cmd, double timeout = kDefaultTimeout, bool raise_exception = false,
                                 bool show_error = true);

    // Each program's standard output feeds the next one's standard input; the first reads end
    // of input. Judged by the last program alone; every stage is reaped, also after the limit.
    static CmdResult execute_cmds(const std::vector<Argv>& cmds, double timeout = kDefaultTimeout,
                                  bool raise_exception = false, bool show_error = true);

    // One command line, run without a shell under kBackupPolicy. It is read into an argument
    // vector by base::shell_words (sh's words and quotes; unquoted *, ? and [...] expanded
    // against the file system, a pattern that matches nothing kept as written). `mv [-f]
    // SOURCE... FOLDER` is done in-process with
    // rename(2) (a move across file systems falls back to the mv program); any other command
    // runs as an argument vector with its error output going to this program's own. Returns the
    // exit status of the command (1 when an in-process move failed) and its standard output
    // without trailing line feeds and leading white space. A line that needs a shell (unquoted
    // | & ; < > ( ) $ ` or a line end, an unbalanced quote, no word), the time limit, or a
    // failure to read the output give -1 with an empty text, logged as
    // "execute command error ...".
    static CmdResult execute_cmd_backup(const std::string& cmd, double timeout = kBackupTimeout);
};

}  // namespace vx::env_check
