// The base of the pre-rollback actors. A workflow makes each actor from the stage's one
// RollbackArgs, right before calling its run() once; every actor keeps a reference to that
// record and hands the same record back with its success flag, which the workflow passes to the
// next actor. The first false flag ends the stage ("<action_name> failed"). Errors an actor does
// not turn into a false flag leave run() as exceptions; neither actors nor workflows catch them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "upgrade/pre_rollback/rollback_args.hpp"

namespace vx::upgrade::pre_rollback {

// What an actor's run() gives: its success flag and the record it was made from.
struct RollbackActorResult {
    bool ok;
    RollbackArgs& args;
};

class BaseRollbackActor {
  public:
    // Keeps nothing of `args`; sets action_name to "", cmd to an empty list and initrd_name to
    // "rollback".
    explicit BaseRollbackActor(const RollbackArgs& args);
    virtual ~BaseRollbackActor() = default;
    BaseRollbackActor(const BaseRollbackActor&) = delete;
    BaseRollbackActor& operator=(const BaseRollbackActor&) = delete;

    // The base does nothing and gives no result, which no workflow takes for success; every
    // actor of the stage replaces it and always gives a result.
    virtual std::optional<RollbackActorResult> run();

    // The actor's name in the workflow's failure line; each actor sets its own.
    std::string action_name;
    // Read by no actor of the stage.
    std::vector<std::string> cmd;
    // Names the rollback kernel /boot/vmlinuz-rollback, the initramfs /boot/initrd-rollback
    // (SUSE 11, CentOS 6) or /boot/initramfs-rollback.img (other sources) and the boot entry.
    std::string initrd_name = "rollback";
};

}  // namespace vx::upgrade::pre_rollback
