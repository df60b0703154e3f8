#include "env_check/check_actor/actor_groups.hpp"

namespace vx::env_check {

void register_boot_kernel_and_post_upgrade_actors(Register& registry) {
    (void)registry;
}

}  // namespace vx::env_check
