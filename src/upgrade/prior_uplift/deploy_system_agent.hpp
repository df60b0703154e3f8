// The full installation: every package file of the package folder, verified against the check
// result, reinstalled from inside the new tree through chroot.
#pragma once

#include "upgrade/prior_uplift/core_uplift_agent.hpp"

namespace vx::upgrade::prior_uplift {

class InstallOsActor : public BaseUpgradeActor {
  public:
    using BaseUpgradeActor::BaseUpgradeActor;

    // The check, then `chroot <target_os_dir> /usr/bin/bash -c "rpm -ivh --reinstall
    // /pev-upgrade/rpms/*"` with its output on this program's standard output and no time limit.
    bool run() override;

    // True when the folder holds at least one package file and every one has the checksum the
    // check result records (digests computed in this process; a link never verifies); the first
    // that does not ends the check.
    bool _check_rpm_sha256();
};

}  // namespace vx::upgrade::prior_uplift
