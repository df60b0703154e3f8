// The entry of the pre-upgrade stage: the workflow of the source type ("SUSE11", "CENTOS6",
// "UBUNTU", "OTHERS", compared exactly), made from the three values of the command line and run
// once. A type without a workflow is refused before anything is read or changed.
#pragma once

#include <string>

#include "upgrade/common/stage_flow.hpp"
#include "upgrade/prior_uplift/workflow/upgrade_base.hpp"

namespace vx::upgrade::prior_uplift {

using UpgradeWorkflowMap = WorkflowMap<UpgradeBase, const UpgradeStageArgs>;

class WorkflowEntrance {
  public:
    // Keeps the three values as given (not checked, not made absolute); touches no file.
    WorkflowEntrance(std::string check_result_path, std::string rpm_dep_path, std::string src_os_type);

    // The four source types with their workflows' factories, in this order.
    static UpgradeWorkflowMap _register();

    // No workflow for the type: "the src os type is illegal", false. Then the check result is read
    // (load_check_result's errors pass) and one without a summary or job_id, then one whose
    // verdict is not "success", is refused (refuses_check_result, then "pre upgrade failed",
    // false), before anything changes.
    // Otherwise the workflow made from {check_result_path, rpm_dep_path, src_os_type} (which
    // renews the workspace) and run; a false result: "pre upgrade failed", false. What the
    // workflow raises passes unchanged.
    bool run() const;

    std::string src_os_type;
    std::string check_result_path;
    std::string rpm_dep_path;
    UpgradeWorkflowMap src_os_map;
};

}  // namespace vx::upgrade::prior_uplift
