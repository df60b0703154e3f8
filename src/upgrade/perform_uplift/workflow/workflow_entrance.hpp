// The entrance of the upgrade stage (the boot rebuild): tags the stage "rebuild_boot", logs its
// banner, the UTC start time and "start to rebuild boot", picks the workflow of the source type
// (SUSE11, CENTOS6, UBUNTU, OTHERS; identical text only), reads the workspace of
// /etc/pev/pev.conf and runs the workflow once with {workspace, "/tools", src_os_type}.
// Errors are not caught.
#pragma once

#include <string>

#include "upgrade/common/constant.hpp"
#include "upgrade/common/stage_flow.hpp"
#include "upgrade/perform_uplift/workflow/do_upgrade_base.hpp"

namespace vx::upgrade::perform_uplift {

using DoUpgradeMap = WorkflowMap<DoUpgradeBase, const DoUpgradeArgs>;

class WorkflowEntrance {
  public:
    explicit WorkflowEntrance(std::string src_os_type);

    // A new map of the four workflows.
    static DoUpgradeMap _register();

    // True after "rebuild boot done" and "please reboot as soon as possible"; false after "the src
    // os type is illegal" (the configuration not read), "get workspace failed" or "upgrade failed".
    bool run();

    std::string src_os_type;
    DoUpgradeMap src_os_map;
    // Where the workspace is read.
    std::string pev_conf{COMMON_PEV_CONF_PATH};
};

}  // namespace vx::upgrade::perform_uplift
