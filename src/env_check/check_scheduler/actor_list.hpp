// Where the actors come from: one ordered list of registrations. The list is declared here and
// each part of it is defined beside its actors (check_actor), so the scheduler names no actor.
#pragma once

#include "env_check/check_scheduler/register.hpp"

namespace vx::env_check {

// ---- the parts of the list, in the order register_all_actors calls them
// Upgrade-check and scene-adaptation actors, repository source and metadata checks.
void register_scene_and_repository_actors(Register& registry);
// Node and business lists, backup folders, btrfs, low-importance mounts, memory and fstab.
void register_node_backup_and_space_actors(Register& registry);
// Boot and root space, mount points of system folders, boot loader and kernel settings,
// post-upgrade checks.
void register_boot_kernel_and_post_upgrade_actors(Register& registry);
// The example actor (example_actor.cpp), last; tests also register it alone.
void register_example_actor(Register& registry);

// Registers every actor of the system in `registry`, in the list's fixed order. The run order
// does not depend on this order (the scheduler sorts), only the registry's listing does.
void register_all_actors(Register& registry);

// register_all_actors(register_func()) once per process; later calls do nothing.
void ingest_every_agents();

}  // namespace vx::env_check
