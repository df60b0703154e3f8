// The entrance of the pre-rollback stage: tags the stage "rollback", logs its banner and the UTC
// start time, picks the workflow of the source type (SUSE11, CENTOS6, OTHERS; identical text only)
// and runs it once with a new record holding src_os_type alone. Errors are not caught.
#pragma once

#include <string>

#include "upgrade/common/stage_flow.hpp"
#include "upgrade/pre_rollback/workflow/rollback_base.hpp"

namespace vx::upgrade::pre_rollback {

using RollbackMap = WorkflowMap<RollbackBase, RollbackArgs>;

class RollbackEntrance {
  public:
    explicit RollbackEntrance(std::string src_os_type);

    // A new map of the three workflows.
    static RollbackMap _register();

    // True after "please reboot as soon as possible"; false after "the src os type is illegal" or
    // "pre rollback failed".
    bool run();

    std::string src_os_type;
    RollbackMap src_os_map;
};

}  // namespace vx::upgrade::pre_rollback
