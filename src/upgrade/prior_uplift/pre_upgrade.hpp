// The pre-upgrade stage from one fixed list for every source (reached by no sub-command): the
// check result loaded, the workspace of /etc/pev/pev.conf guarded, removed and made again with
// pev-upgrade in it (upgrade/common/workspace_guard.hpp), then TargetOsCheckActor,
// BackupRpmFilesActor, DownloadRpmActor, ReserveSpecifiedPackageActor, CreateMiniOsActor,
// InstallOsActor, RsyncFilesNotInAnyRPMActor and SyncRpmConfigActor made in turn from one record
// without src_os_type, until one answers false, then the tree's completion record.
//
// Errors are not caught: as UpgradeBase's (upgrade/prior_uplift/workflow/upgrade_base.hpp), and
// whatever an actor raises.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "upgrade/prior_uplift/core_uplift_agent.hpp"
#include "upgrade/prior_uplift/workflow/upgrade_base.hpp"

namespace vx::upgrade::prior_uplift {

class PreUpgrade {
  public:
    // The named values check_result_path and rpm_dep_path; touches no file.
    explicit PreUpgrade(const UpgradeStageArgs& kwargs = {}, UpgradeBasePaths paths = {});

    // True when all eight actors answered true and the tree's completion record is written
    // (record_new_tree, no source type); false at the first that answered false.
    bool run();
    void _parse_check_result();
    // The record of the actors: workspace, rpm_dep_path, probe_outcome_record, check_result_path,
    // target_os_dir, sync_files_dir (the tree itself), rpm_dir, download_url_path.
    UpgradeActorArgs actor_args() const;

    std::optional<std::string> check_result_path;
    std::optional<std::string> rpm_dep_path;
    std::string target_os_dir;
    std::string workspace;
    std::string workspace_in_target_os;
    std::shared_ptr<base::json::Value> probe_outcome_record;

  private:
    UpgradeBasePaths paths_;
};

}  // namespace vx::upgrade::prior_uplift
