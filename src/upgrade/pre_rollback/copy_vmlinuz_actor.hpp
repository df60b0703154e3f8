// The pre-rollback actor that copies the running kernel /boot/vmlinuz-<kernel_version> to
// /boot/vmlinuz-rollback with /usr/bin/cp -f (other sources only). Reads kernel_version ("" when
// absent) and writes no key.
#pragma once

#include <optional>

#include "upgrade/pre_rollback/base_rollback_actor.hpp"

namespace vx::upgrade::pre_rollback {

class CopyVmlinuzActor : public BaseRollbackActor {
  public:
    explicit CopyVmlinuzActor(RollbackArgs& kwargs);

    // (true, kwargs) after "copy current default vmlinuz done"; (false, kwargs) after "kernel_version
    // is null" or "copy current default vmlinuz failed".
    std::optional<RollbackActorResult> run() override;

    RollbackArgs& actor_kwargs;
};

}  // namespace vx::upgrade::pre_rollback
