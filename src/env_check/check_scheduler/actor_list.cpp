#include "env_check/check_scheduler/actor_list.hpp"

#include <mutex>

namespace vx::env_check {

void register_all_actors(Register& registry) {
    // The one list of actors: each group's own list, then the example actor, which passes in every
    // run tagged system_upgrade.
    register_scene_and_repository_actors(registry);
    register_node_backup_and_space_actors(registry);
    register_boot_kernel_and_post_upgrade_actors(registry);
    register_example_actor(registry);
}

void ingest_every_agents() {
    static std::once_flag once;
    std::call_once(once, [] { register_all_actors(register_func()); });
}

}  // namespace vx::env_check
