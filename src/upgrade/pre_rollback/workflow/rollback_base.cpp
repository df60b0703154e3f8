/*
 * Gives the workflow base a constructor that ignores the record.
 */
#include "upgrade/pre_rollback/workflow/rollback_base.hpp"

namespace vx::upgrade::pre_rollback {

RollbackBase::RollbackBase(RollbackArgs& /*kwargs*/) {}

}  // namespace vx::upgrade::pre_rollback
