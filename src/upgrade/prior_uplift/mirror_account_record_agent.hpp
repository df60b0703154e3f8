// A placeholder actor that no stage workflow builds: copying into the new system the files on
// the source's disks that belong to no package (mounted database disks left out), given the
// folder of the new system, and answering the list of files copied. Not done here: the files
// that no package owns reach the new tree through RsyncFilesNotInAnyRPMActor.
#pragma once

#include "upgrade/prior_uplift/core_uplift_agent.hpp"

namespace vx::upgrade::prior_uplift {

class SyncUserDataActor : public BaseUpgradeActor {
  public:
    using BaseUpgradeActor::BaseUpgradeActor;
    // True; does nothing.
    bool run() override { return true; }
};

}  // namespace vx::upgrade::prior_uplift
