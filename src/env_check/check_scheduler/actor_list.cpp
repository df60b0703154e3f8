#include "env_check/check_scheduler/actor_list.hpp"

#include <mutex>

#include "env_check/check_actor/example_actor.hpp"

namespace vx::env_check {

void register_all_actors(Register& registry) {
    // The one list of actors. A new actor is added here, once, at its place.
    registry.register_class<ExampleActor>();
}

void ingest_every_agents() {
    static std::once_flag once;
    std::call_once(once, [] { register_all_actors(register_func()); });
}

}  // namespace vx::env_check
