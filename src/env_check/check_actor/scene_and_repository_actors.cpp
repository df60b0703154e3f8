#include "env_check/check_actor/actor_groups.hpp"

namespace vx::env_check {

void register_scene_and_repository_actors(Register& registry) {
    (void)registry;
}

}  // namespace vx::env_check
