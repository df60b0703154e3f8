// The after-system check of a graphical boot: graphical desktop software installed (more than
// 40 % of the packages of one desktop of the host's release) and the graphical run level. When
// both hold it fails (never failing the run: priority "unnecessary") and asks for the startup
// adapt actor.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "env_check/actor_common_methods/scene_support.hpp"
#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

inline constexpr std::string_view GRAPHICAL = "5";

// Release key ("centos7", ..., "default") -> graphical type -> its packages, in table order.
using GraphicalGroups =
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>>>;
const GraphicalGroups& GRAPHICAL_RPMS_GROUPS();

struct StartupCheckActor : BaseCheckActor {
    static constexpr std::string_view class_name = "StartupCheckActor";
    static inline const std::string name = "StartupCheckActor";
    static constexpr MarkedKey description{"StartupCheckActor_description"};
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "10";
    static inline const std::string priority = "unnecessary";
    static inline const std::vector<std::string> task_type{std::string(TaskType::AFTER_SYSTEM_CHECK)};
    static constexpr auto reads = flow::NOTHING;
    static constexpr auto writes = flow::NOTHING;

    static ReturnMessage run(Node& node);
    // (package list read, error text, graphical types installed)
    static std::tuple<bool, std::string, std::vector<std::string>> get_installed_graphical_types();
    // (error text, whether the run level is graphical). A runlevel that fails, does not start
    // or runs out of time is an error.
    static std::pair<std::string, bool> is_run_graphical();
};

}  // namespace vx::env_check
