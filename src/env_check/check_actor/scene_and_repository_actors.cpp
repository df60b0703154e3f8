/*
 * Enters the scene and repository actors in the registry given by the caller, each through
 * register_class and without changing its record on the way. Every header included above supplies
 * one of the registered classes, so a new actor needs both an include and a call here.
 */
#include "env_check/check_actor/adapt_scene_exec/cmdline_adapt_actor.hpp"
#include "env_check/check_actor/adapt_scene_exec/nobarrier_adapt_actor.hpp"
#include "env_check/check_actor/adapt_scene_exec/startup_adapt_actor.hpp"
#include "env_check/check_actor/env_check/libsolv_version_check_actor.hpp"
#include "env_check/check_actor/env_check/multi_version_package_check_actor.hpp"
#include "env_check/check_actor/env_check/processor_architecture_check_actor.hpp"
#include "env_check/check_actor/env_check/repo_curl_check_actor.hpp"
#include "env_check/check_actor/env_check/repo_yum_check_actor.hpp"
#include "env_check/check_actor/uplift_probe/cmdline_set_check.hpp"
#include "env_check/check_actor/uplift_probe/fstab_nobarrier_check_actor.hpp"
#include "env_check/check_actor/uplift_probe/rpm_space_check_actor.hpp"
#include "env_check/check_actor/uplift_probe/startup_check_actor.hpp"
#include "env_check/check_scheduler/actor_list.hpp"

namespace vx::env_check {

void register_scene_and_repository_actors(Register& registry) {
    // After-system checks, then the adapt actors they ask for, then the repository source and
    // metadata checks.
    registry.register_class<CheckRpmSpaceActor>();
    registry.register_class<CmdlineSetCheck>();
    registry.register_class<StartupCheckActor>();
    registry.register_class<FstabNobarrierCheckActor>();
    // The nobarrier, cmdline and startup subjects each occur twice, as a check above and as an
    // adapt actor from here on; when one is added or dropped, its partner needs a look too.
    registry.register_class<NobarrierAdaptActor>();
    registry.register_class<CmdlineAdaptActor>();
    registry.register_class<StartupAdaptActor>();
    registry.register_class<MultiVersionPackageCheckActor>();
    registry.register_class<CheckRepoYumActor>();
    registry.register_class<CheckRepoCurlActor>();
    // This class comes from libsolv_version_check_actor.hpp; its name does not follow that of the
    // header.
    registry.register_class<LibsolvUpgradeCheckActor>();
    registry.register_class<ProcessorArchitectureCheckActor>();
}

}  // namespace vx::env_check
