#pragma once

// The upgrade check's own runner of outside programs. It returns the standard
// output alone; the error output is only logged; an exit status other than 0
// is never a failure. Failures to start, time-outs and undecodable output are
// logged and give the empty text, or are passed on when raise_exception is set
// (vx::base::process::StartError, TimeoutExpired, DecodeError, or
// std::invalid_argument for an empty pipeline).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/process_policy.hpp"
#include "uplift_probe/tool/command_policy.hpp"

namespace vx::probe {

class Command {
  public:
    Command() = delete;

    // The check side's policy (tool/command_policy.hpp): no time limit unless the call gives
    // one; each child in a session of its own; UTF-8, strict; only a failure to run fails;
    // start, time-out and decoding failures logged and given as the empty text
    // (raise_exception raises them), a pipeline's time-out and failures while waiting raised;
    // error output logged through the upgrade-check log (show_error silences it).
    static constexpr base::process::Policy kPolicy = COMMAND_POLICY;
    // run_with_status: start failures and time-outs always raise; undecodable
    // bytes become U+FFFD.
    static constexpr base::process::Policy kStatusPolicy = kPolicy.raising(true).replacing_undecodable();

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
    // when not given; the caller's own is never changed) with /dev/null as
    // its input, logs as run_single_cmd does, and always passes failures to
    // start and time-outs on. The exit status is returned, not judged.
    // `file_size_limit` bounds each file the program writes (SIGXFSZ ends it there).
    using Outcome = base::process::Outcome;
    static Outcome run_with_status(const std::vector<std::string>& cmd,
                                   const std::optional<std::filesystem::path>& cwd = std::nullopt,
                                   std::optional<double> timeout = std::nullopt, bool show_error = true,
                                   std::optional<std::uint64_t> file_size_limit = std::nullopt);
};

}  // namespace vx::probe
