#pragma once

// The download package's own runner of outside programs (the folder mover and
// the repository switcher use it). One command, an argument vector in a session
// of its own, no time limit unless the call gives one. The answer is a pair
// (code, text): SUCCESS_CODE with the standard output when the program ran to
// its end with exit status 0, ERROR_CODE otherwise. Text on the error stream of
// a program that exited with 0 is logged as a warning and does not make the run
// fail. Nothing is raised; every failure is logged once, at error level, in the
// upgrade-check log:
//   "Command <['cp', ...]> error : <reason>"      the program could not be started,
//                                                 or its output was not valid text
//   "Command <['cp', ...]> timeout : ['cp', ...]" the limit passed (the program and
//                                                 its process group are ended)
//   "Command <['cp', ...]> execute ERROR,Because:<error output, or the status>"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/process_policy.hpp"

namespace vx::probe::download {

class Command {
  public:
    static constexpr int ERROR_CODE = 1;
    static constexpr int SUCCESS_CODE = 0;

    // No limit unless the call gives one; own session; UTF-8, strict; an exit
    // status other than 0 fails (error output alone is a warning); nothing
    // raised; the runner writes its own lines (they name the command), so the
    // process core logs nothing.
    static constexpr base::process::Policy kPolicy{
        .time_limit = std::nullopt,
        .new_session = true,
        .fails_on = base::process::FailureRule::NonZeroStatus,
        .raises = {},
        .logging = {},
    };

    Command() = delete;

    // `show_error` false: error output is neither logged nor returned.
    static std::pair<int, std::string> run_single_cmd(const std::vector<std::string>& cmd,
                                                      std::optional<double> timeout = std::nullopt,
                                                      bool show_error = true);
};

}  // namespace vx::probe::download
