#include "upgrade/prior_uplift/workflow/workflow_entrance.hpp"

#include <utility>

#include "upgrade/common/constant.hpp"
#include "upgrade/logger/log.hpp"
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
