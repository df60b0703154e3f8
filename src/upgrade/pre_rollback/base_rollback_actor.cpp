/*
 * Leaves the members at their in-class defaults, and the base run() gives std::nullopt.
 */
#include "upgrade/pre_rollback/base_rollback_actor.hpp"

namespace vx::upgrade::pre_rollback {

BaseRollbackActor::BaseRollbackActor(const RollbackArgs& /*args*/) {}

std::optional<RollbackActorResult> BaseRollbackActor::run() {
    return std::nullopt;
}

}  // namespace vx::upgrade::pre_rollback
