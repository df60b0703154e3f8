// The smallest complete actor: it always passes and hands up {"node_name": "xxxxx"}.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

struct ExampleActor : BaseCheckActor {
    static constexpr std::string_view class_name = "ExampleActor";
    static inline const std::string name = "ExampleActor";
    static inline const std::string description = "this is test";
    static inline const std::string level = "High";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::SYSTEM_UPGRADE)};
    static constexpr auto reads = flow::NOTHING;
    static constexpr auto writes = flow::NOTHING;

    // Logs "start auth check" and the node; reads nothing from it.
    static ReturnMessage run(Node& node);
};

}  // namespace vx::env_check
