// The stages an environment-check run allows: "mandatory" and "unnecessary" always, after the
// stages the node names in "user_task_on".
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

inline constexpr std::array<std::string_view, 2> DEFAULT_Priority{"mandatory", "unnecessary"};

struct GetTaskPriority {
    // The pieces of a non-empty text "user_task_on" split at every comma (kept as they are,
    // empty ones included), then DEFAULT_Priority; DEFAULT_Priority alone when the member is
    // absent, empty or not a text.
    static std::vector<std::string> get_task_priority(const Node& node);
};

}  // namespace vx::env_check
