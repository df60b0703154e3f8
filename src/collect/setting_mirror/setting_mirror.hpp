// The entry of default-config-apply: the package configuration policy applied to the new system
// tree (except on Ubuntu, where only the system files of the retain list are kept as the old
// system has them), then every configuration adapter of the common set and of the running system's
// family.
#pragma once

#include <string>
#include <string_view>

#include "common/constants/paths.hpp"

namespace vx::collect::setting_mirror {

// The defaults of default-config-apply's options.
inline constexpr std::string_view TARGET_OS_DIR = "/root/target_os";
inline constexpr std::string_view OS_BACKUP = "/.osbak";
inline constexpr std::string_view DEFAULT_CONFIG_RESULT = common::DEFAULT_CONFIG_POLICY;

class ConfigSync {
  public:
    ConfigSync(std::string target_os_dir, std::string os_back_dir, std::string default_config_result);

    // Refuses a new root that is no folder or is "/" before any step. Runs both steps; an adapter
    // that fails does not stop the others. Throws common::BaseCustomException naming what failed
    // (the policy file that could not be read, the adapters that failed) once everything has run;
    // a policy file that is not JSON stops before any adapter. Returns true.
    bool run();

    const std::string target_os_dir;
    const std::string os_back_dir;
    const std::string default_config_result;
};

}  // namespace vx::collect::setting_mirror
