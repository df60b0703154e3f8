// Keeps one host from being checked under two node identities (address ":" port). The first
// check of a host records the identity in the node-identity file; every later check compares
// the node's identity with the recorded one. The recorded identity is never replaced: a node
// that differs fails, its message naming the recorded identity, the file and how to clear it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

struct DuplicateNodeCheckActor : BaseCheckActor {
    static constexpr std::string_view class_name = "DuplicateNodeCheckActor";
    static inline const std::string name = "DuplicateNodeCheckActor";
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "1";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE)};
    static constexpr std::array reads{flow::optional("ip_address"), flow::optional("port")};
    static constexpr auto writes = flow::NOTHING;

    // The folder of the node-identity file (CONFIG_PATH); tests point it elsewhere.
    static inline std::string config_path = "/etc/Velantrimox/config/";

    // A node without ip_address or port, or with a blank one, fails (the reason names the parts
    // absent or blank) and nothing is recorded.
    // Throws base::fs::OsError when the file cannot be written or read.
    static ReturnMessage run(Node& node);

    // The identity with blanks removed at both ends of each part; empty when a part is absent,
    // null or blank.
    static std::string _gen_ip_info(const Node& node);
    static bool _get_check_result(const std::string& check_path, const std::string& ip_info);
    static bool _ip_file_check(const std::string& check_path, const std::string& ip_info);
    static ReturnMessage _gen_return_message(const std::string& ip_info, bool result);
};

}  // namespace vx::env_check
