// The after-system check that asks for the kernel command-line adapt actor when the caller gave
// kernel arguments (node key cmdline_config). It inspects nothing and always passes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "env_check/actor_common_methods/scene_support.hpp"
#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

struct CmdlineSetCheck : BaseCheckActor {
    static constexpr std::string_view class_name = "CmdlineSetCheck";
    static inline const std::string name = "CmdlineSetCheck";
    static constexpr MarkedKey description{"CmdlineSetCheck_description"};
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "1";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::AFTER_SYSTEM_CHECK)};
    static constexpr std::array reads{flow::optional("cmdline_config")};
    static constexpr auto writes = flow::NOTHING;

    // Passes; the message is the "cmdline_adapt" scene request when cmdline_config tests true.
    static ReturnMessage run(Node& node);
};

}  // namespace vx::env_check
