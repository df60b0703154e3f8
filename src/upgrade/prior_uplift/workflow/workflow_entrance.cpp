#include "upgrade/prior_uplift/workflow/workflow_entrance.hpp"

#include <utility>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/common/pev_conf.hpp"
#include "upgrade/common/utils.hpp"
#include "upgrade/common/workspace_guard.hpp"
#include "upgrade/logger/log.hpp"
#include "upgrade/prior_uplift/workflow/upgrade_base.hpp"
#include "upgrade/prior_uplift/workflow/upgrade_workflows.hpp"

namespace vx::upgrade::prior_uplift {

WorkflowEntrance::WorkflowEntrance(std::string check_result_path_, std::string rpm_dep_path_, std::string src_os_type_)
    : src_os_type(std::move(src_os_type_)),
      check_result_path(std::move(check_result_path_)),
      rpm_dep_path(std::move(rpm_dep_path_)),
      src_os_map(_register()) {}

UpgradeWorkflowMap WorkflowEntrance::_register() {
    return {
        {std::string(SUSE11), make_workflow<UpgradeForSuse11, UpgradeBase, const UpgradeStageArgs>},
        {std::string(CENTOS6), make_workflow<UpgradeForCentos6, UpgradeBase, const UpgradeStageArgs>},
        {std::string(UBUNTU), make_workflow<UpgradeForUbuntu, UpgradeBase, const UpgradeStageArgs>},
        {std::string(OTHERS), make_workflow<UpgradeForOthers, UpgradeBase, const UpgradeStageArgs>},
    };
}

bool WorkflowEntrance::run() const {
    const auto* factory = src_os_map.find(src_os_type);
    if (factory == nullptr) {
        log().error("the src os type is illegal");
        return false;
    }
    // Before anything runs (the workspace renewal, the backup): a check result that the target
    // system check or, for its verdict, the reserved-package step would refuse after all that, and
    // a workspace that the download's file conflict check would refuse at the end.
    if (refuses_check_result(load_check_result(check_result_path), check_result_path)) {
        log().error("pre upgrade failed");
        return false;
    }
    // Without a configuration file the workflow names what is missing itself.
    const std::string conf(COMMON_PEV_CONF_PATH);
    const std::string workspace =
        base::fs::isfile(conf) ? base::text::strip(_get_item_value(conf, pev_conf::WORKSPACE)) : std::string();
    if (base::fs::isabs(workspace))
        if (const auto refused = workspace_location_refusal(base::fs::normpath(workspace), conf)) {
            log().error(*refused);
            throw WorkspaceError(*refused);
        }
    const UpgradeStageArgs args{
        .check_result_path = check_result_path, .rpm_dep_path = rpm_dep_path, .src_os_type = src_os_type};
    const auto workflow = (*factory)(args);
    if (!workflow->run()) {
        log().error("pre upgrade failed");
        return false;
    }
    return true;
}

}  // namespace vx::upgrade::prior_uplift
