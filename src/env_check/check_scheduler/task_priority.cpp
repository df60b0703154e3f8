/*
 * Puts the node's own stages ahead of the defaults without removing repeats: "a,mandatory" gives
 * a, mandatory, mandatory, unnecessary.
 */
#include "env_check/check_scheduler/task_priority.hpp"

#include "base/text.hpp"

namespace vx::env_check {

std::vector<std::string> GetTaskPriority::get_task_priority(const Node& node) {
    std::vector<std::string> stages;
    if (node.is_object()) {
        auto it = node.find("user_task_on");
        if (it != node.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            stages = base::text::split(it->get_ref<const std::string&>(), ",");
    }
    for (std::string_view stage : DEFAULT_Priority)
        stages.emplace_back(stage);
    return stages;
}

}  // namespace vx::env_check
