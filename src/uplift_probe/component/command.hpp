#pragma once

// The upgrade check's own runner of outside programs. It returns the standard
// output alone; the error output is only logged; an exit status other than 0
// is never a failure. Failures to start, time-outs and undecodable output are
// logged and give the empty text, or are passed on when raise_exception is set
// (vx::base::process::StartError, TimeoutExpired, DecodeError, or
// std::invalid_argument for an empty pipeline).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vx::probe {

class Command {
  public:
    Command() = delete;

    // One command; its standard input is the caller's.
    static std::string run_single_cmd(const std::vector<std::string>& cmd, std::optional<double> timeout = std::nullopt,
                                      bool raise_exception = false, bool show_error = true);

    // A pipeline; the first command reads an empty pipe. Returns the last
    // command's output. A time-out is always passed on.
    static std::string run_mult_cmd(const std::vector<std::vector<std::string>>& cmds,
                                    std::optional<double> timeout = std::nullopt, bool raise_exception = false,
                                    bool show_error = true);

    // For callers that must know whether the program succeeded (the
    // decompressors): runs one command in `cwd` (the caller's working folder
    // when not given; the caller's own is never changed), logs as
    // run_single_cmd does, and always passes failures to start, time-outs and
    // undecodable output on. The exit status is returned, not judged.
    struct Outcome {
        std::string out;
        std::string err;
        std::optional<int> status;
        [[nodiscard]] bool ok() const { return status == 0; }
    };
    static Outcome run_with_status(const std::vector<std::string>& cmd,
                                   const std::optional<std::filesystem::path>& cwd = std::nullopt,
                                   std::optional<double> timeout = std::nullopt, bool show_error = true);
};

// ['a', 'b'] and [['a', 'b'], ['c']]: the list notation of the log lines.
std::string argv_repr(const std::vector<std::string>& cmd);
std::string argv_list_repr(const std::vector<std::vector<std::string>>& cmds);

}  // namespace vx::probe
