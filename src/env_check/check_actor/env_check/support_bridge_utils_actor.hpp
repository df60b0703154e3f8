// The bridge tools package of a SUSE host upgraded by rsync: installed when missing, and removed
// again in the same run when no bridge is configured. Other hosts pass without a command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "env_check/actor_common_methods/scene_support.hpp"
#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

struct SupportBridgeUtilsActor : BaseCheckActor {
    static constexpr std::string_view class_name = "SupportBridgeUtilsActor";
    static inline const std::string name = "SupportBridgeUtilsActor";
    static inline const MarkedKey description{"SupportBridgeUtilsActor_description"};
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "11";
    static inline const std::string priority = "unnecessary";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE)};
    static constexpr std::array reads{flow::optional("upgrade_scheme")};
    static constexpr auto writes = flow::NOTHING;

    static ReturnMessage run(Node& node);
    static bool _check_rpm_installed(const std::string& rpm_name);
    // `zypper OPERATE -y bridge-utils`; its exit status (-1 when it gave none).
    static int _manage_bridge_utils(const std::string& operate);
    static bool _check_bridge_configured();
};

}  // namespace vx::env_check
