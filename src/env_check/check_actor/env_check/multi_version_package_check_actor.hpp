// The pre-upgrade check that no installed package name has two or more versions (i686 builds
// and the names of the allow-list in check_actor_config.ini excepted). A listing that fails,
// does not start or runs out of time fails the check.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "env_check/actor_common_methods/scene_support.hpp"
#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

struct MultiVersionPackageCheckActor : BaseCheckActor {
    static constexpr std::string_view class_name = "MultiVersionPackageCheckActor";
    static inline const std::string name = "MultiVersionPackageCheckActor";
    static constexpr MarkedKey description{"MultiVersionPackageCheckActor_description"};
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "5";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE)};
    static constexpr auto reads = flow::NOTHING;
    static constexpr auto writes = flow::NOTHING;

    static constexpr double kTimeout = 30;
    // The configuration file read for the allow-list (tests point it elsewhere).
    static std::string& CONFIG_PATH();

    static ReturnMessage run(Node& node);
    static std::vector<std::string> get_allowlists(const std::string& path);
    // Exactly one build of the name that is not i686; a query that fails counts as not one.
    static bool check_version(const std::string& package);
};

}  // namespace vx::env_check
