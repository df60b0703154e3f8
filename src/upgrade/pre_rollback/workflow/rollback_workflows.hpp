// The three pre-rollback workflows, one per source type, each a fixed list of actors made in turn
// from the record the previous one handed back (upgrade/common/stage_flow.hpp):
//   OTHERS   RollbackCheck, ImmutablePermissionScanActor, MakeInitrdActor, CopyVmlinuzActor,
//            MakeGrubEntry
//   SUSE11   RollbackCheck, ImmutablePermissionScanActor, SyncBootDirActor, MakeGrubEntry,
//            AdapteGrubConf
//   CENTOS6  RollbackCheck, ImmutablePermissionScanActor, SyncBootDirActor, MakeGrubEntry
// run() is false after "<action_name> failed" at the first false flag, true after the last actor.
#pragma once

#include <optional>

#include "upgrade/pre_rollback/workflow/rollback_base.hpp"

namespace vx::upgrade::pre_rollback {

class RollbackForOthers : public RollbackBase {
  public:
    explicit RollbackForOthers(RollbackArgs& kwargs) : RollbackBase(kwargs), kwargs(kwargs) {}
    std::optional<bool> run() override;
    RollbackArgs& kwargs;
};

class RollbackForSuse11 : public RollbackBase {
  public:
    explicit RollbackForSuse11(RollbackArgs& kwargs) : RollbackBase(kwargs), kwargs(kwargs) {}
    std::optional<bool> run() override;
    RollbackArgs& kwargs;
};

class RollbackForCentos6 : public RollbackBase {
  public:
    explicit RollbackForCentos6(RollbackArgs& kwargs) : RollbackBase(kwargs), kwargs(kwargs) {}
    std::optional<bool> run() override;
    RollbackArgs& kwargs;
};

}  // namespace vx::upgrade::pre_rollback
