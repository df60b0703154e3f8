// The boot rebuild from one fixed list for every source (reached by no sub-command): tags the
// stage "rebuild_boot", logs its banner, the UTC start time and "start to rebuild boot", then runs
// UpgradePrepareActor, BootCheckActor and DoRebuildBoot over {target_os_dir: the workspace of
// /etc/pev/pev.conf, tool_path: "/tools"}. Errors are not caught.
#pragma once

#include <string>

#include "upgrade/common/constant.hpp"

namespace vx::upgrade::perform_uplift {

class DoUpgrade {
  public:
    DoUpgrade() = default;

    // True after "rebuild boot done" and "please reboot as soon as possible"; false after "get
    // workspace failed", or after "<action_name> failed" and "rebuild boot failed".
    bool run();

    std::string target_os_dir;
    std::string tool_path{COMMON_TOOL_PATH};
};

}  // namespace vx::upgrade::perform_uplift
