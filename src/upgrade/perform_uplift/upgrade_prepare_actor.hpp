// The first actor of the upgrade stage on Ubuntu and the other sources: installs the pev dracut
// module afresh in the new OS tree. <target_os_dir>/usr/lib/dracut/modules.d/99pev is removed
// (a link standing there is removed as a link, never followed) and made again, then receives the
// plain files (links to plain files read through) of /opt/pev/dracut/99pev/pev_for_high_kernel
// and then of /opt/pev/dracut/99pev, leaving out the latter's rebuild_grub.sh and pev.sh (the host's
// rescue script); each copy keeps
// its source's content and permission bits. The folders on the way are walked inside the tree:
// one that leads out of it through a link is refused before anything is removed, so nothing
// outside the tree is removed or written; so is a tree that is the running system's root. Failed file operations leave
// run() as errors.
#pragma once

#include "upgrade/perform_uplift/base_upgrade_actor.hpp"

namespace vx::upgrade::perform_uplift {

class UpgradePrepareActor : public BaseUpgradeActor {
  public:
    explicit UpgradePrepareActor(const UpgradeArgs& args);

    // True after "copy files done"; false after an error line when the module folder would lie
    // outside the tree or the tree is "/".
    bool run();
};

}  // namespace vx::upgrade::perform_uplift
