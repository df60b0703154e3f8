#include "upgrade/pre_rollback/immutable_permission_scan_actor.hpp"

#include "upgrade/logger/log.hpp"

namespace vx::upgrade::pre_rollback {

ImmutablePermissionScanActor::ImmutablePermissionScanActor(RollbackArgs& kwargs)
    : BaseRollbackActor(kwargs), actor_kwargs(kwargs) {
    action_name = "immutable_permission_scan";
}

std::optional<RollbackActorResult> ImmutablePermissionScanActor::run() {
    log().error("immutable permission scan is not available in this build");
    return RollbackActorResult{false, actor_kwargs};
}

}  // namespace vx::upgrade::pre_rollback
