// The pre-upgrade check that the target repository can be reached (any scheme but dnf): on SUSE
// sources `zypper refresh`, then every base URL fetched with `curl --fail` (an HTTP error page
// fails). Only http, https and ftp addresses are fetched, each after "--"; a node without a base
// address fails. A repo_info that is no map, or a baseurl that is no list, throws
// std::invalid_argument naming the value (the check stops on the node value, fetching nothing).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "env_check/actor_common_methods/scene_support.hpp"
#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

inline constexpr std::array<std::string_view, 5> ERROR_LIST{"Error", "Failed", "error", "FAILED",
                                                            "no enabled repositories"};
inline constexpr std::array<std::string_view, 2> SUSE_PREFIX{"SUSE", "SLE"};
inline constexpr int DEFAULT_TIMEOUT = 100;

struct CheckRepoCurlActor : BaseCheckActor {
    static constexpr std::string_view class_name = "CheckRepoCurlActor";
    static inline const std::string name = "CheckRepoCurlActor";
    static constexpr MarkedKey description{"CheckRepoCurlActor_description"};
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "7";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE),
                                                           std::string(TaskType::SYSTEM_INFO_COLLECT_EVALUATION)};
    static constexpr std::array reads{flow::node("repo_info.baseurl"),
                                      flow::optional("upgrade_scheme"),
                                      flow::optional("real_source_system_version"),
                                      flow::node("source_system_version"),
                                      flow::optional("id"),
                                      flow::optional("ip_address"),
                                      flow::optional("current_step")};
    static constexpr auto writes = flow::NOTHING;

    // The folder of const.conf (tests point it elsewhere).
    static std::string& CONFIG_DIR();

    static ReturnMessage run(Node& node);
    // (result, solution, failed_reason)
    static std::tuple<bool, std::string, std::string> send_curl_baseurl_cmd(const Node& node,
                                                                            const std::string& log_node_info,
                                                                            int zypper_timeout, int curl_timeout);
    static bool check_repo_content(const Node& node);
    static bool send_zypper_refresh(const std::string& node_info, int zypper_timeout);
    static bool second_curl_cmd(const Node& node, int curl_timeout);
    static std::pair<int, int> _read_timeout_from_conf();
};

}  // namespace vx::env_check
