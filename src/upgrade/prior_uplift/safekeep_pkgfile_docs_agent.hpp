// The pre-upgrade backup step: the backup stage's whole backup of the source system, before
// anything of the new system is built.
#pragma once

#include "upgrade/prior_uplift/core_uplift_agent.hpp"

namespace vx::upgrade::prior_uplift {

class BackupRpmFilesActor : public BaseUpgradeActor {
  public:
    using BaseUpgradeActor::BaseUpgradeActor;

    // backup::BackupFiles made from target_os_dir and src_os_type alone, and its answer. What
    // the backup raises is not caught.
    bool run() override;
};

}  // namespace vx::upgrade::prior_uplift
