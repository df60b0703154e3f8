/*
 * Builds both kernel paths from kernel_version and initrd_name, lets cp do the copy and judges it
 * by the exit status alone.
 */
#include "upgrade/pre_rollback/copy_vmlinuz_actor.hpp"

#include "upgrade/common/command.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::pre_rollback {

CopyVmlinuzActor::CopyVmlinuzActor(RollbackArgs& kwargs) : BaseRollbackActor(kwargs), actor_kwargs(kwargs) {
    action_name = "copy_vmlinuz";
}

std::optional<RollbackActorResult> CopyVmlinuzActor::run() {
    log().info("start to copy current default vmlinuz");
    const std::string kernel_version = RollbackArgs::text_or_empty(actor_kwargs.kernel_version);
    // An empty version would make the source "/boot/vmlinuz-", so the step ends before a command
    // is started.
    if (kernel_version.empty()) {
        log().error("kernel_version is null");
        return RollbackActorResult{false, actor_kwargs};
    }
    // For kernel_version 5.10.0 the source is /boot/vmlinuz-5.10.0; -f lets a repeated run replace
    // the earlier copy.
    const base::process::Argv argv{"/usr/bin/cp", "-f", "/boot/vmlinuz-" + kernel_version,
                                   "/boot/vmlinuz-" + initrd_name};
    if (Command::run_single_cmd_ret_code_and_msg(argv).first != 0) {
        log().error("copy current default vmlinuz failed");
        return RollbackActorResult{false, actor_kwargs};
    }
    log().info("copy current default vmlinuz done");
    return RollbackActorResult{true, actor_kwargs};
}

}  // namespace vx::upgrade::pre_rollback
