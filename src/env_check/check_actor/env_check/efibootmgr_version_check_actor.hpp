// The efibootmgr program of a SUSE 12 or CentOS 7 source outside the package-manager scheme:
// present, and of a version whose first part is at least the minimum of const.conf
// ([efibootmgr_version_check] efibootmgr_minimum_version, 14 when unset). Other nodes pass.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "env_check/actor_common_methods/scene_support.hpp"
#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

struct EfibootmgrVersionCheckBootActor : BaseCheckActor {
    static constexpr std::string_view SLE12_VERSION = "SUSE12";
    static constexpr std::string_view CENTOS7_VERSION = "centos7";
    static constexpr int DEFAULT_MINIMUM_VERSION = 14;
    static constexpr std::string_view EFIBOOTMGR_VERSION_CHECK = "efibootmgr_version_check";
    static constexpr std::string_view EFIBOOTMGR_MINIMUM_VERSION = "efibootmgr_minimum_version";

    static constexpr std::string_view class_name = "EfibootmgrVersionCheckBootActor";
    static inline const std::string name = "EfibootmgrVersionCheckBootActor";
    static inline const MarkedKey description{"EfibootmgrVersionCheckBootActor_description"};
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "12";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE),
                                                           std::string(TaskType::SYSTEM_INFO_COLLECT_EVALUATION)};
    static constexpr std::array reads{flow::optional("upgrade_scheme"), flow::node("source_system_version"),
                                      flow::optional("id"), flow::optional("ip_address"),
                                      flow::optional("current_step")};
    static constexpr auto writes = flow::NOTHING;

    // A source version that is not a text (when the check applies) and a version part that is
    // not a whole number throw.
    static ReturnMessage run(Node& node);
    // (passed, reason, solution)
    static std::tuple<bool, std::string, std::string> version_check(const std::string& log_node_info);
    // (true, version) or (false, the fixed failure text)
    static std::pair<bool, std::string> get_efibootmgr_version(const std::string& log_node_info);
    static bool which_efibootmgr(const std::string& log_node_info);
    // Every common dot-separated part of `result` is at least that of `min_ver`; a part that is
    // not a whole number throws std::invalid_argument.
    static bool version_bigger_compare(const std::string& result, const std::string& min_ver);
    static long long _read_efibootmgr_minimum_version();
};

}  // namespace vx::env_check
