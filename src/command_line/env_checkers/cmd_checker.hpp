// Start-up check that every outside command a front end runs can be executed.
#pragma once

#include <string>
#include <vector>

#include "command_line/env_checkers/base_checker.hpp"

namespace vx::cli {

class CmdChecker : public BaseChecker {
  public:
    // The folders of PATH, split at every ":" (empty pieces kept), then "/usr/sbin".
    // Without PATH the system's default search path (confstr _CS_PATH) stands in.
    CmdChecker();
    // The given folders, then "/usr/sbin".
    explicit CmdChecker(const std::string& path_value);

    // Throws BaseCustomException when a command is not found: the line for the first one,
    //   No such command "NAME" exists in ['/usr/bin', '/usr/sbin'], please check and install
    // then "missing commands: NAME (package P), ..." naming every missing one in order.
    // Each command found is logged at debug level on the upgrade-check logger.
    void execute(const std::vector<std::string>& cmd_list) const;

    // The package that usually provides `cmd` (its own name unless known otherwise).
    static std::string package_of(const std::string& cmd);

    // The path under which `cmd` is a regular file the process may execute (real
    // user and group), or "" when none of the folders has it.
    std::string _check_cmd(const std::string& cmd) const;

    const std::vector<std::string>& environ_paths() const { return environ_paths_; }

  private:
    std::vector<std::string> environ_paths_;
};

}  // namespace vx::cli
