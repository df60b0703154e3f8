/*
 * Wraps the boot rebuild in its stage banner and log lines; a false from rebuild_boot_in_tree ends
 * it before the closing lines, including the reboot request.
 */
#include "upgrade/perform_uplift/do_upgrade.hpp"

#include "upgrade/common/stage_flow.hpp"
#include "upgrade/perform_uplift/workflow/do_upgrade_workflows.hpp"

namespace vx::upgrade::perform_uplift {

bool DoUpgrade::run() {
    log_stage_start("rebuild_boot", COMMON_REBUILD_BOOT_STAGE);
    log().info("start to rebuild boot");
    if (!rebuild_boot_in_tree(target_os_dir, tool_path))
        return false;
    log().info("rebuild boot done");
    log().info("please reboot as soon as possible");
    return true;
}

}  // namespace vx::upgrade::perform_uplift
