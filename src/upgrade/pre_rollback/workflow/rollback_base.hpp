// The base of the three pre-rollback workflows. The stage entrance makes the workflow of the source
// type from the stage's one RollbackArgs (src_os_type alone at first) and calls its run() once; the
// workflow makes each actor of its list from the record the previous actor handed back and stops at
// the first false flag, after "<action_name> failed". Nothing earlier actors did is undone.
#pragma once

#include <optional>

#include "upgrade/pre_rollback/rollback_args.hpp"

namespace vx::upgrade::pre_rollback {

class RollbackBase {
  public:
    // Keeps nothing of `kwargs`.
    explicit RollbackBase(RollbackArgs& kwargs);
    virtual ~RollbackBase() = default;
    RollbackBase(const RollbackBase&) = delete;
    RollbackBase& operator=(const RollbackBase&) = delete;

    // The base does nothing and gives no result, which the entrance takes for failure; every
    // workflow answers true or false.
    virtual std::optional<bool> run() { return std::nullopt; }
};

}  // namespace vx::upgrade::pre_rollback
