/*
 * Turns a source OS type into one workflow run: look up its factory, read the workspace, build the
 * workflow and run it. The type is checked before the configuration is read, and each refusal logs
 * a line and returns false.
 */
#include "upgrade/perform_uplift/workflow/workflow_entrance.hpp"

#include "upgrade/common/utils.hpp"
#include "upgrade/perform_uplift/workflow/do_upgrade_workflows.hpp"

namespace vx::upgrade::perform_uplift {

// _register is static and reads no member, so it can be called while the object is still being
// built.
WorkflowEntrance::WorkflowEntrance(std::string src_os_type)
    : src_os_type(std::move(src_os_type)), src_os_map(_register()) {}

DoUpgradeMap WorkflowEntrance::_register() {
    using Args = const DoUpgradeArgs;
    // The map holds factories, not workflows: an object is made only when run() calls the chosen
    // one.
    return {{std::string(SUSE11), make_workflow<DoUpgradeForSuse11, DoUpgradeBase, Args>},
            {std::string(CENTOS6), make_workflow<DoUpgradeForCentos6, DoUpgradeBase, Args>},
            {std::string(UBUNTU), make_workflow<DoUpgradeForUbuntu, DoUpgradeBase, Args>},
            {std::string(OTHERS), make_workflow<DoUpgradeForOthers, DoUpgradeBase, Args>}};
}

bool WorkflowEntrance::run() {
    log_stage_start("rebuild_boot", COMMON_REBUILD_BOOT_STAGE);
    log().info("start to rebuild boot");
    const auto* factory = src_os_map.find(src_os_type);
    if (factory == nullptr) {
        log().error("the src os type is illegal");
        return false;
    }
    const std::string workspace = get_work_space_from_pev_conf(pev_conf);
    if (workspace.empty()) {
        log().error("get workspace failed");
        return false;
    }
    const DoUpgradeArgs args{workspace, std::string(COMMON_TOOL_PATH), src_os_type};
    // An absent result counts as false through value_or. The workflow is a temporary that lives
    // until the whole condition is evaluated, which covers its run().
    if (!(*factory)(args)->run().value_or(false)) {
        log().error("upgrade failed");
        return false;
    }
    log().info("rebuild boot done");
    log().info("please reboot as soon as possible");
    return true;
}

}  // namespace vx::upgrade::perform_uplift
