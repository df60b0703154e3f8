// The actors of each group, registered in the group's own fixed order. register_all_actors calls
// the groups in this order; each group's list lives beside its actors.
#pragma once

#include "env_check/check_scheduler/register.hpp"

namespace vx::env_check {

// Upgrade-check and scene-adaptation actors, repository source and metadata checks.
void register_scene_and_repository_actors(Register& registry);
// Node and business lists, backup folders, btrfs, low-importance mounts, memory and fstab.
void register_node_backup_and_space_actors(Register& registry);
// Boot and root space, mount points of system folders, boot loader and kernel settings,
// post-upgrade checks.
void register_boot_kernel_and_post_upgrade_actors(Register& registry);

}  // namespace vx::env_check
