// The upgrade stages' runner of outside programs. Argument vectors run without a shell, each
// child in a session of its own, with no time limit unless the call gives one; a time-out ends
// the child and its process group. What the children write is read as text in the locale's
// character set (the C and POSIX locales read as UTF-8) with universal newlines. Every failure
// is logged through the stage log (argument lists with the user part of URLs masked) and
// answered as each operation states.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/process_policy.hpp"

namespace vx::upgrade {

// Output targets of the two *_wirte_file operations.
struct StdoutTarget {
    bool operator==(const StdoutTarget&) const = default;
};
struct PipeTarget {
    bool operator==(const PipeTarget&) const = default;
};
// Output and error output to the stage process's own standard output.
inline constexpr StdoutTarget STDOUT{};
// Output and error output read and dropped.
inline constexpr PipeTarget PIPE{};
// An open, writable descriptor of the caller (it stays open and the caller's), STDOUT or PIPE.
using FileFd = std::variant<int, StdoutTarget, PipeTarget>;

class Command {
  public:
    Command() = delete;

    // No limit unless the call gives one; each child leads a session of its own; the locale's
    // character set, strict (the operations apply it per call: decoded_as(locale_encoding()));
    // every failure raised by the core so that the operations log and answer it themselves.
    static constexpr base::process::Policy kPolicy{
        .time_limit = std::nullopt,
        .new_session = true,
        .raises = {.start = true, .timeout = true, .decode = true, .wait = true},
    };
    // The backup's copies: kPolicy, each rsync and everything it starts in its process group ending
    // with the thread that started it, so that a stage killed outright during its copy leaves no
    // copy running behind it, also one that a wrapper of rsync started below a shell.
    static constexpr base::process::Policy kCopyPolicy = kPolicy.ending_group_with_caller();
    // A script that runs a copy (the rescue's pev.sh): kPolicy, the script and everything it
    // starts in its process group ending with the thread that started it, so that a stage killed
    // outright leaves neither the script nor its copy running.
    static constexpr base::process::Policy kScriptCopyPolicy = kPolicy.ending_group_with_caller();

    // The output of `cmd`, whatever its status; its standard input is the caller's. Logs the
    // error output when it is not empty and show_error ("command execute ERROR,Because:...").
    // A failed start ("Command error : "), a time-out ("Command timeout : ") or undecodable
    // output and other failures while waiting ("Command error2 : ") give the empty text, or
    // with raise_exception reach the caller (base::process::StartError, TimeoutExpired,
    // DecodeError, std::system_error).
    static std::string run_single_cmd(const base::process::Argv& cmd, std::optional<double> timeout = std::nullopt,
                                      bool raise_exception = false, bool show_error = true);

    // run_single_cmd with the output handed back as the bytes the child wrote (file names, which
    // are bytes rather than text): never undecodable; the error output it logs is read with
    // undecodable bytes replaced.
    static std::string run_single_cmd_names(const base::process::Argv& cmd,
                                            std::optional<double> timeout = std::nullopt, bool raise_exception = false,
                                            bool show_error = true);

    // Output and error output of `cmd` to `file_fd`, with the environment `env` (the caller's when
    // not given). The status; -1 after a failed start; no value after a time-out; -9 after a
    // failure while waiting. Raises nothing.
    static std::optional<int> run_single_cmd_wirte_file(const base::process::Argv& cmd, const FileFd& file_fd,
                                                        std::optional<double> timeout = std::nullopt,
                                                        std::optional<base::process::Environment> env = std::nullopt);

    // run_single_cmd_wirte_file without a time limit under kScriptCopyPolicy, the descriptors
    // `inherited` kept open in the script at their numbers (the store it restores from, held
    // with its lock, which then lasts as long as the copy does).
    static std::optional<int> run_copy_script(const base::process::Argv& cmd, const FileFd& file_fd,
                                              std::optional<base::process::Environment> env,
                                              std::vector<int> inherited);

    // (status, message): after "run cmd:<args>" at debug level, the status with the error output
    // without line ends when the status is not 0, the error output is not empty and
    // is_show_error (then also logged), else with the output; (-1, the failure's text) after a
    // failed start, a time-out, undecodable output or a failure while waiting. Raises nothing.
    static std::pair<int, std::string> run_single_cmd_ret_code_and_msg(const base::process::Argv& cmd,
                                                                       std::optional<double> timeout = std::nullopt,
                                                                       bool is_show_error = true);

    // run_single_cmd_ret_code_and_msg with the output as bytes, as run_single_cmd_names reads it.
    static std::pair<int, std::string> run_single_cmd_ret_code_and_names(const base::process::Argv& cmd,
                                                                         std::optional<double> timeout = std::nullopt,
                                                                         bool is_show_error = true);

    // run_single_cmd_ret_code_and_msg for each of `cmds` (the backup's copies: under kCopyPolicy),
    // up to `width` of them running at once.
    // What it logs comes in the order of `cmds` (every "run cmd:" line first), and so do the
    // answers.
    static std::vector<std::pair<int, std::string>> run_cmds_ret_code_and_msg(
        const std::vector<base::process::Argv>& cmds, std::size_t width, std::optional<double> timeout = std::nullopt,
        bool is_show_error = true);

    // A pipeline, each command's output the next one's input (the first reads an empty pipe).
    // The last command's output; its error output is logged when its status is not 0 and
    // show_error. A failed start or a failure while waiting ("Command error : ") gives the empty
    // text, or with raise_exception reaches the caller; a time-out always does.
    static std::string run_mult_cmd(const std::vector<base::process::Argv>& cmds,
                                    std::optional<double> timeout = std::nullopt, bool raise_exception = false,
                                    bool show_error = true);

    // A pipeline whose last command writes to `file_fd`; the error output of the earlier commands
    // goes there too (to the stage process's standard output for STDOUT, never into the next
    // command's input; read and dropped for PIPE). The last command's status; -1 after a failed
    // start; -9 after a failure while waiting; a time-out reaches the caller
    // (base::process::TimeoutExpired).
    static int run_mult_cmd_wirte_file(const std::vector<base::process::Argv>& cmds, const FileFd& file_fd,
                                       std::optional<double> timeout = std::nullopt);

    // output_bytes_if_ok: no limit, each child in a session of its own, both streams as bytes,
    // failed by any status other than 0; raises and logs nothing.
    static constexpr base::process::Policy kQuietBytesPolicy{
        .time_limit = std::nullopt,
        .new_session = true,
        .decoding = {.raw_error_output = true, .raw_output = true},
        .fails_on = base::process::FailureRule::NonZeroStatus,
    };

    // The bytes `cmd` wrote to its output, with `input` as its standard input, when it ran to its
    // end with status 0; no value otherwise. Logs nothing: for callers that have another way to
    // the same answer when this one fails.
    static std::optional<std::string> output_bytes_if_ok(const base::process::Argv& cmd, std::string input = {});

    // `bytes` read as the operations read a child's output (the locale's character set, strict,
    // universal newlines); no value when they cannot be read so.
    static std::optional<std::string> output_text(std::string_view bytes);

    // The character set of the locale the environment names (LC_ALL, LC_CTYPE, LANG), as a
    // codec name; "utf-8" for the C and POSIX locales and for one that is not installed.
    static std::string locale_encoding();
};

}  // namespace vx::upgrade
