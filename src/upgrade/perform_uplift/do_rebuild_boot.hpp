// The last actor of the upgrade stage on Ubuntu and the other sources: runs the boot-rebuild
// script in a mount namespace of its own through the shipped BusyBox:
//   <tool_path>/sbin/busybox unshare -m bash <tool_path>/script/rebuild_boot.sh rebuild_boot
//       <target_os_dir> <store_path> <tool_path>/sbin/busybox <tool_path>/script/log.sh
// with its output and error output on the stage's standard output and no time limit. BusyBox,
// the script and log.sh must be regular files, and /etc/pev/pev.conf must name a usable store
// path. Writes no key.
#pragma once

#include "upgrade/perform_uplift/base_upgrade_actor.hpp"

namespace vx::upgrade::perform_uplift {

class DoRebuildBoot : public BaseUpgradeActor {
  public:
    explicit DoRebuildBoot(const UpgradeArgs& args);

    // True when the script ended with status 0; else false after an error line.
    bool run();
};

}  // namespace vx::upgrade::perform_uplift
