// The second actor of the upgrade stage on SUSE 11 and CentOS 6: has the boot-rebuild script make
// the boot loader start the new kernel and initramfs: sh <tool_path>/script/rebuild_boot.sh
// update_grub <src_os_type> <vmlinuz_name> <initrd_name> <tool_path>/script/log.sh, its output
// and error output on the stage's standard output, no time limit. Both scripts must be readable
// and executable; both names must be set. Writes no key.
#pragma once

#include "upgrade/perform_uplift/base_upgrade_actor.hpp"

namespace vx::upgrade::perform_uplift {

class UpdateGrubActor : public BaseUpgradeActor {
  public:
    explicit UpdateGrubActor(UpgradeArgs& kwargs);

    // (true, kwargs) when the script ended with status 0; else (false, kwargs) after an error line.
    UpgradeActorResult run();

    UpgradeArgs& kwargs;
};

}  // namespace vx::upgrade::perform_uplift
