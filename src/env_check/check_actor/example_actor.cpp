/*
 * Pairs a run that logs the whole node and returns a fixed success with a function that enters the
 * class in the registry it is given.
 */
#include "env_check/check_actor/example_actor.hpp"

#include "common/logger_generator.hpp"
#include "env_check/check_scheduler/actor_list.hpp"

namespace vx::env_check {

ReturnMessage ExampleActor::run(Node& node) {
    auto& log = common::UPLIFT_PROBE_LOG();
    log.info("start auth check");
    log.info(base::json::repr(node));
    return ReturnMessage(SUCCESS, "", base::json::Value{{"node_name", "xxxxx"}}, "");
}

void register_example_actor(Register& registry) {
    registry.register_class<ExampleActor>();
}

}  // namespace vx::env_check
