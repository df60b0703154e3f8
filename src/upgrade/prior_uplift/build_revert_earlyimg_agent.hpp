// The pre-upgrade actor that, on SUSE 11 and CentOS 6 sources, builds a rollback kernel and
// initrd carrying the boot-time rollback scripts and leaves them in the backup store as
// boot/vmlinuz-rollback and boot/initrd-rollback. The builder hook it installs for the build
// (the mkinitrd script, the dracut module 99pev) is removed again when the build ends, so that
// no later initrd of the source carries the rollback scripts; a failed build removes its
// /boot/*-rollback files.
#pragma once

#include <string>

#include "upgrade/prior_uplift/core_uplift_agent.hpp"

namespace vx::upgrade::prior_uplift {

class CreateRollbackInitrdActor : public BaseUpgradeActor {
  public:
    explicit CreateRollbackInitrdActor(const UpgradeActorArgs& args);

    // SUSE 11: mkinitrd_setup, then mkinitrd -k /boot/vmlinuz-rollback -i /boot/initrd-rollback
    // -m <filesystems> -B; the pair moved below store_path/boot.
    static bool _make_initrd_for_rollback(const std::string& filesystems, const std::string& store_path);
    // CentOS 6: dracut -f -v [-a lvm] --filesystems <filesystems> /boot/initrd-rollback <release>.
    static bool _make_initrd_for_revert_on_legacyrh(const std::string& filesystems, const std::string& store_path);

    bool run() override;
    bool _create_rollback_initrd_for_centos6();
    bool _create_rollback_initrd_for_suse();
};

}  // namespace vx::upgrade::prior_uplift
