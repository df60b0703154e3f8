// The second actor of the upgrade stage on Ubuntu and the other sources: every file system that
// the running system mounts strictly below /boot (the last field of each `df | awk '{print $NF}'`
// line beginning with "/boot/") gets its folder chain in the new OS tree. A missing folder is
// made with the permission bits (0777 of the mode) of the same path on the running system, set
// exactly after the folder is made (the umask is never changed); what the tree has already is
// left as it is. Paths in the tree are resolved inside it: its links never lead onto the host.
// Only awk's status counts. A path that cannot be examined on the running system or made in the
// tree leaves run() as base::fs::OsError.
#pragma once

#include "upgrade/perform_uplift/base_upgrade_actor.hpp"

namespace vx::upgrade::perform_uplift {

class BootCheckActor : public BaseUpgradeActor {
  public:
    explicit BootCheckActor(const UpgradeArgs& args);

    // True after "check the mount of /boot done"; false after the pipeline's error line.
    bool run();
};

}  // namespace vx::upgrade::perform_uplift
