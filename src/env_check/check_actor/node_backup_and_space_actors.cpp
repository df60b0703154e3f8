#include "env_check/check_actor/actor_groups.hpp"

namespace vx::env_check {

void register_node_backup_and_space_actors(Register& registry) {
    (void)registry;
}

}  // namespace vx::env_check
