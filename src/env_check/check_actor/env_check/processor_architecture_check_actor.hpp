// The pre-upgrade check that the target repository is built for the host's processor
// architecture: a base URL naming the other architecture fails at once; base URLs naming
// neither are fetched into the node's scratch folder and their package file names tested. A
// source that yields no primary database fails the check.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "env_check/actor_common_methods/scene_support.hpp"
#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

inline constexpr std::array<std::string_view, 2> CPU_ARCH{"aarch64", "x86_64"};

struct ProcessorArchitectureCheckActor : BaseCheckActor {
    static constexpr std::string_view class_name = "ProcessorArchitectureCheckActor";
    static inline const std::string name = "ProcessorArchitectureCheckActor";
    static constexpr MarkedKey description{"ProcessorArchitectureCheckActor_description"};
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "99";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE)};
    static constexpr std::array reads{flow::node("system_detail_info.systemStructure"),
                                      flow::optional("repo_info.baseurl"), flow::optional("id"),
                                      flow::optional("ip_address")};
    static constexpr auto writes = flow::NOTHING;

    static ReturnMessage run(Node& node);
    static std::pair<std::string, ReturnMessage> get_arch_from_local_repo(const Node& node);
    static std::pair<bool, ReturnMessage> check_include_other_arch(const std::string& other_arch,
                                                                   const std::vector<std::string>& baseurl_lists);
    static std::vector<std::string> check_not_include_local_arch(const std::string& local_arch,
                                                                 const std::vector<std::string>& baseurl_lists);
    static ReturnMessage search_wrong_cpu_arch(const std::vector<std::string>& special_baseurl_lists,
                                               const std::string& other_arch, const std::string& repodata_file_path);
    // location_href of every package of the primary database.
    static std::vector<std::string> search_pkg_name(const std::string& db_path);
    static std::pair<std::string, ReturnMessage> create_store_repodata_path(const Node& node);
    static void delete_store_repodata_path(const std::string& repodata_file_path);
};

}  // namespace vx::env_check
