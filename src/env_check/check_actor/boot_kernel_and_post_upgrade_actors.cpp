/*
 * Enters the boot, kernel, mount-point and host-settings actors, together with those for the
 * upgraded host, into the registry it is given. Each actor is passed as a type, so its header has
 * to be included here and no actor object is created. The function holds no state of its own;
 * everything it does lands in the caller's registry.
 */
#include "env_check/check_actor/env_check/efibootmgr_version_check_actor.hpp"
#include "env_check/check_actor/env_check/grub_check_actor.hpp"
#include "env_check/check_actor/env_check/kernel_cmdline_actors.hpp"
#include "env_check/check_actor/env_check/kernel_version_check_actor.hpp"
#include "env_check/check_actor/env_check/save_host_settings_actors.hpp"
#include "env_check/check_actor/env_check/space_check_actors.hpp"
#include "env_check/check_actor/env_check/support_bridge_utils_actor.hpp"
#include "env_check/check_actor/env_check/system_dir_mount_check_actors.hpp"
#include "env_check/check_actor/upgraded_env_check/host_state_check_actors.hpp"
#include "env_check/check_actor/upgraded_env_check/qz_command_actors.hpp"
#include "env_check/check_actor/upgraded_env_check/usage_check_actors.hpp"
#include "env_check/check_scheduler/actor_list.hpp"

namespace vx::env_check {

// A new actor of these groups needs both its include above and a line of its own here. The
// registry is taken by reference and must outlive only this call as far as this function is
// concerned.
void register_boot_kernel_and_post_upgrade_actors(Register& registry) {
    // Before the upgrade: space and mount points, then the boot loader, kernel and settings.
    registry.register_class<BootSpaceCheckActor>();
    registry.register_class<RootSpaceCheckActor>();
    registry.register_class<HighImportantDirMountCheckActor>();
    registry.register_class<ImportantSpecialDirMountCheckActor>();
    // The grouping in this list is for the reader. Which job an actor serves comes from its own
    // task_type, and its rank from its own sort, not from the line it stands on.
    registry.register_class<GrubCheckActor>();
    registry.register_class<EfibootmgrVersionCheckBootActor>();
    registry.register_class<SaveFileCapsCheckActor>();
    registry.register_class<SaveRootPathCheckActor>();
    registry.register_class<KernelVersionCheckActor>();
    registry.register_class<SupportBridgeUtilsActor>();
    // The template argument is what matters, not a naming pattern: this type and the next lack the
    // usual Actor ending and are registered the same way.
    registry.register_class<SetCrashKernelValue>();
    registry.register_class<SetNetcardValueConf>();

    // On the upgraded host: the command smoke tests, then the health checks.
    registry.register_class<QzCatActor>();
    registry.register_class<QzChmodActor>();
    registry.register_class<QzCpActor>();
    registry.register_class<QzDfActor>();
    registry.register_class<QzFileActor>();
    registry.register_class<QzFindActor>();
    registry.register_class<QzGrepActor>();
    registry.register_class<QzLessOneActor>();
    registry.register_class<QzLsActor>();
    registry.register_class<QzMvActor>();
    // A separate type from QzMvActor, not a second registration of it. The registry key is the
    // actor's class_name, so such paired actors need distinct ones.
    registry.register_class<QzMvTwoActor>();
    registry.register_class<QzPwdActor>();
    registry.register_class<QzPwdTwoActor>();
    registry.register_class<QzRmActor>();
    registry.register_class<QzRmdirActor>();
    registry.register_class<QzTouchActor>();
    registry.register_class<QzUnameActor>();
    // From here on the entries are the health checks rather than the command smoke tests.
    registry.register_class<CpuUsageCheckActor>();
    registry.register_class<DevNullCheckActor>();
    registry.register_class<LoginLockedCheckActor>();
    registry.register_class<TcpCacheInsufficientCheckActor>();
    registry.register_class<PhysicalMemUsageCheckActor>();
    registry.register_class<InodeUsageCheckActor>();
    registry.register_class<Ipv4AddressConflictCheckActor>();
    registry.register_class<FileHandleUsageCheckActor>();
}

}  // namespace vx::env_check
