/*
 * Supplies the constructors and the ordered actor lists of the four source types. A list is plain
 * data: each entry names an actor type through upgrade_step, and the base's run() takes the
 * entries in list order, so moving one changes what the later actors find already done. The two
 * oldest systems share one list, while the other two types put a minimal system and an
 * installation ahead of the package configuration.
 */
#include "upgrade/prior_uplift/workflow/upgrade_workflows.hpp"

#include <utility>

#include "upgrade/prior_uplift/build_revert_earlyimg_agent.hpp"
#include "upgrade/prior_uplift/build_tiny_system_agent.hpp"
#include "upgrade/prior_uplift/deploy_system_agent.hpp"
#include "upgrade/prior_uplift/fetch_pkgfile_agent.hpp"
#include "upgrade/prior_uplift/goal_system_probe_agent.hpp"
#include "upgrade/prior_uplift/keep_named_bundle_agent.hpp"
#include "upgrade/prior_uplift/mirror_docs_non_within_some_pkgfile_agent.hpp"
#include "upgrade/prior_uplift/mirror_pkgfile_setting_agent.hpp"
#include "upgrade/prior_uplift/safekeep_pkgfile_docs_agent.hpp"

namespace vx::upgrade::prior_uplift {

namespace {

// SUSE 11 and CentOS 6 build no tree here: their rollback kernel and initrd come third.
std::vector<UpgradeStep> legacy_actors() {
    // Both legacy types return this list, so an edit here changes both; a step meant for one of
    // them needs a separate list.
    return {upgrade_step<TargetOsCheckActor>,
            upgrade_step<BackupRpmFilesActor>,
            upgrade_step<CreateRollbackInitrdActor>,
            upgrade_step<DownloadRpmActor>,
            upgrade_step<ReserveSpecifiedPackageActor>,
            upgrade_step<RsyncFilesNotInAnyRPMActor>,
            upgrade_step<SyncRpmConfigActor>};
}

}  // namespace

UpgradeForOthers::UpgradeForOthers(const UpgradeStageArgs& args, UpgradeBasePaths paths)
    : UpgradeBase(args, std::move(paths)) {
    // A virtual call made while the base constructor runs would not reach this class's overrides,
    // such as actor_sync_files_dir(); from this body it does.
    global_variable_init();
}

std::vector<UpgradeStep> UpgradeForOthers::actors() const {
    return {upgrade_step<TargetOsCheckActor>,         upgrade_step<BackupRpmFilesActor>,
            upgrade_step<DownloadRpmActor>,           upgrade_step<ReserveSpecifiedPackageActor>,
            upgrade_step<CreateMiniOsActor>,          upgrade_step<InstallOsActor>,
            upgrade_step<RsyncFilesNotInAnyRPMActor>, upgrade_step<SyncRpmConfigActor>};
}

UpgradeForSuse11::UpgradeForSuse11(const UpgradeStageArgs& args, UpgradeBasePaths paths)
    : UpgradeBase(args, std::move(paths)) {
    global_variable_init();
}

std::vector<UpgradeStep> UpgradeForSuse11::actors() const {
    return legacy_actors();
}

UpgradeForCentos6::UpgradeForCentos6(const UpgradeStageArgs& args, UpgradeBasePaths paths)
    : UpgradeBase(args, std::move(paths)) {
    global_variable_init();
}

std::vector<UpgradeStep> UpgradeForCentos6::actors() const {
    return legacy_actors();
}

UpgradeForUbuntu::UpgradeForUbuntu(const UpgradeStageArgs& args, UpgradeBasePaths paths)
    : UpgradeBase(args, std::move(paths)) {
    global_variable_init();
}

std::vector<UpgradeStep> UpgradeForUbuntu::actors() const {
    // TargetOsCheckActor is not in this list, but WorkflowEntrance::run() has already judged the
    // check result before it makes the workflow. Reserving comes after the installation here,
    // whereas UpgradeForOthers does it before the minimal system.
    return {upgrade_step<BackupRpmFilesActor>,
            upgrade_step<DownloadRpmActor>,
            upgrade_step<CreateMiniOsActor>,
            upgrade_step<InstallOsActor>,
            upgrade_step<ReserveSpecifiedPackageActor>,
            upgrade_step<SyncRpmConfigActor>};
}

}  // namespace vx::upgrade::prior_uplift
