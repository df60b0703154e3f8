// The four pre-upgrade workflows, one per source type. Each is made from the stage entry's record:
// the base reads the check result and renews the workspace before the first actor (see
// upgrade_base.hpp); run() makes each actor of its list from one record of nine keys right
// before its turn and stops at the first that answers false.
//
//   OTHERS   target check, backup, download, reserve, minimal system, installation, files no
//            package owns, package configuration (the tree is built; sync_files_dir is the tree)
//   SUSE11   target check, backup, rollback kernel and initrd, download, reserve, files no
//   CENTOS6  package owns, package configuration (no tree; files under pev-upgrade/sync_files)
//   UBUNTU   backup, download, minimal system, installation, reserve, package configuration
#pragma once

#include <string>
#include <vector>

#include "upgrade/prior_uplift/workflow/upgrade_base.hpp"

namespace vx::upgrade::prior_uplift {

class UpgradeForOthers : public UpgradeBase {
  public:
    explicit UpgradeForOthers(const UpgradeStageArgs& args, UpgradeBasePaths paths = {});
    std::vector<UpgradeStep> actors() const override;
    std::string actor_sync_files_dir() const override { return target_os_dir; }
};

class UpgradeForSuse11 : public UpgradeBase {
  public:
    explicit UpgradeForSuse11(const UpgradeStageArgs& args, UpgradeBasePaths paths = {});
    std::vector<UpgradeStep> actors() const override;
    std::string actor_sync_files_dir() const override { return sync_files_dir; }
};

class UpgradeForCentos6 : public UpgradeBase {
  public:
    explicit UpgradeForCentos6(const UpgradeStageArgs& args, UpgradeBasePaths paths = {});
    std::vector<UpgradeStep> actors() const override;
    std::string actor_sync_files_dir() const override { return sync_files_dir; }
};

class UpgradeForUbuntu : public UpgradeBase {
  public:
    explicit UpgradeForUbuntu(const UpgradeStageArgs& args, UpgradeBasePaths paths = {});
    std::vector<UpgradeStep> actors() const override;
    std::string actor_sync_files_dir() const override { return target_os_dir; }
};

}  // namespace vx::upgrade::prior_uplift
