/*
 * Hands each workflow's record and an ordered actor list to run_pair_steps. The order inside the
 * braces is the order of the work, so moving an entry changes what the later actors find already
 * done.
 */
#include "upgrade/pre_rollback/workflow/rollback_workflows.hpp"

#include "upgrade/common/stage_flow.hpp"
#include "upgrade/pre_rollback/adapte_grub_conf.hpp"
#include "upgrade/pre_rollback/copy_vmlinuz_actor.hpp"
#include "upgrade/pre_rollback/immutable_permission_scan_actor.hpp"
#include "upgrade/pre_rollback/make_grub_entry.hpp"
#include "upgrade/pre_rollback/make_initrd_actor.hpp"
#include "upgrade/pre_rollback/rollback_check.hpp"
#include "upgrade/pre_rollback/sync_boot_dir_actor.hpp"

namespace vx::upgrade::pre_rollback {

// Takes MakeInitrdActor and CopyVmlinuzActor where the other two workflows take SyncBootDirActor;
// MakeGrubEntry follows in either case.
std::optional<bool> RollbackForOthers::run() {
    return run_pair_steps<RollbackArgs>(
        kwargs, {run_pair_actor<RollbackCheck>, run_pair_actor<ImmutablePermissionScanActor>,
                 run_pair_actor<MakeInitrdActor>, run_pair_actor<CopyVmlinuzActor>, run_pair_actor<MakeGrubEntry>});
}

// The CentOS 6 list plus AdapteGrubConf, which stands after MakeGrubEntry and so runs once that
// actor has succeeded.
std::optional<bool> RollbackForSuse11::run() {
    return run_pair_steps<RollbackArgs>(
        kwargs, {run_pair_actor<RollbackCheck>, run_pair_actor<ImmutablePermissionScanActor>,
                 run_pair_actor<SyncBootDirActor>, run_pair_actor<MakeGrubEntry>, run_pair_actor<AdapteGrubConf>});
}

std::optional<bool> RollbackForCentos6::run() {
    return run_pair_steps<RollbackArgs>(kwargs,
                                        {run_pair_actor<RollbackCheck>, run_pair_actor<ImmutablePermissionScanActor>,
                                         run_pair_actor<SyncBootDirActor>, run_pair_actor<MakeGrubEntry>});
}

}  // namespace vx::upgrade::pre_rollback
