/*
 * Runs the pre-upgrade as one fixed sequence in which the source type is never set. The check
 * result is loaded and judged first, then the workspace is emptied and named as the root of the
 * new tree, and one record made from these fields is handed to each actor in turn. The completion
 * record is written only when no actor has failed.
 */
#include "upgrade/prior_uplift/pre_upgrade.hpp"

#include "base/fs.hpp"
#include "common/constants/configs.hpp"
#include "upgrade/common/utils.hpp"
#include "upgrade/prior_uplift/build_tiny_system_agent.hpp"
#include "upgrade/prior_uplift/deploy_system_agent.hpp"
#include "upgrade/prior_uplift/fetch_pkgfile_agent.hpp"
#include "upgrade/prior_uplift/goal_system_probe_agent.hpp"
#include "upgrade/prior_uplift/keep_named_bundle_agent.hpp"
#include "upgrade/prior_uplift/mirror_docs_non_within_some_pkgfile_agent.hpp"
#include "upgrade/prior_uplift/mirror_pkgfile_setting_agent.hpp"
#include "upgrade/prior_uplift/safekeep_pkgfile_docs_agent.hpp"

namespace vx::upgrade::prior_uplift {

namespace fs = base::fs;

PreUpgrade::PreUpgrade(const UpgradeStageArgs& kwargs, UpgradeBasePaths paths)
    : check_result_path(kwargs.check_result_path),
      rpm_dep_path(kwargs.rpm_dep_path),
      probe_outcome_record(std::make_shared<base::json::Value>(base::json::Value::object())),
      paths_(std::move(paths)) {}

void PreUpgrade::_parse_check_result() {
    *probe_outcome_record = load_check_result(check_result_path);
}

// The tree itself is passed as sync_files_dir, and the source type stays absent.
UpgradeActorArgs PreUpgrade::actor_args() const {
    return pre_upgrade_record(workspace, rpm_dep_path, probe_outcome_record, check_result_path, target_os_dir,
                              std::nullopt);
}

bool PreUpgrade::run() {
    _parse_check_result();
    // Must stay ahead of renew_workspace, which removes the previous tree.
    if (refuses_check_result(*probe_outcome_record, check_result_path))
        return false;
    workspace = get_work_space_from_pev_conf(paths_.pev_conf);
    target_os_dir = workspace;
    workspace_in_target_os = fs::join(target_os_dir, "pev-upgrade");
    // The pev-upgrade folder is made after this call, since it would be removed with the rest of
    // the workspace.
    renew_workspace(target_os_dir, paths_);
    fs::makedirs(workspace_in_target_os, common::DIR_MODE, true);
    // The record takes the paths as they are now, so it is made after they are set.
    const UpgradeActorArgs args = actor_args();
    // An actor is constructed only when its turn comes, so its constructor can rely on what the
    // earlier ones left in the tree.
    for (const UpgradeStep step :
         {upgrade_step<TargetOsCheckActor>, upgrade_step<BackupRpmFilesActor>, upgrade_step<DownloadRpmActor>,
          upgrade_step<ReserveSpecifiedPackageActor>, upgrade_step<CreateMiniOsActor>, upgrade_step<InstallOsActor>,
          upgrade_step<RsyncFilesNotInAnyRPMActor>, upgrade_step<SyncRpmConfigActor>})
        if (!step(args))
            return false;
    return record_new_tree(workspace, "");
}

}  // namespace vx::upgrade::prior_uplift
