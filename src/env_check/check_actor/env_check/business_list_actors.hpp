// The actors that validate the lists the user gave in the node description: business packages
// that must be installed (business_persist_rpm), business packages that stay un-upgraded
// (persist_rpm, with the disk space of their files), business directories (persist_path) and
// backup directories (bak_dir). Names and paths holding a shell special character are refused
// without running anything; every other entry goes to rpm or the test program as one argument.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

// (result, refused or missing entries)
using ListCheck = std::pair<bool, std::vector<std::string>>;

// The package name `rpm` is asked about: one trailing ".rpm" removed.
std::string rpm_query_name(const std::string& name);
// A name rpm would read as an option, or that holds a refused character.
bool refused_package_name(const std::string& name);

struct CheckBusinessRpmListActor : BaseCheckActor {
    static constexpr std::string_view class_name = "CheckBusinessRpmListActor";
    static inline const std::string name = "CheckBusinessRpmListActor";
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "3";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE),
                                                           std::string(TaskType::SYSTEM_INFO_COLLECT_EVALUATION)};
    static constexpr std::array reads{flow::node("business_persist_rpm"), flow::optional("id"),
                                      flow::optional("ip_address"), flow::optional("current_step")};
    static constexpr auto writes = flow::NOTHING;

    // Throws when business_persist_rpm is absent or not a text.
    static ReturnMessage run(Node& node);
    static ListCheck rpm_check(const std::vector<std::string>& rpm_list, const std::string& log_node_info);
};

struct CheckBusinessPersistRpmListActor : BaseCheckActor {
    static constexpr std::string_view class_name = "CheckBusinessPersistRpmListActor";
    static inline const std::string name = "CheckBusinessPersistRpmListActor";
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "4";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE),
                                                           std::string(TaskType::SYSTEM_INFO_COLLECT_EVALUATION)};
    static constexpr std::array reads{flow::node("persist_rpm"), flow::node("system_detail_info"), flow::optional("id"),
                                      flow::optional("ip_address"), flow::optional("current_step")};
    static constexpr std::array writes{flow::node("system_detail_info.bp_rpm_space_size")};

    // Writes system_detail_info.bp_rpm_space_size (GiB, one decimal) into the node, also when
    // the check fails. Throws when persist_rpm is absent or not a text, or when the node has no
    // system_detail_info map.
    static ReturnMessage run(Node& node);
    // (result, refused or missing names, space figure text)
    static std::tuple<bool, std::vector<std::string>, std::string> rpm_check(const std::vector<std::string>& rpm_list,
                                                                             const std::string& log_node_info);
    // The bytes of the non-folder entries `rpm -ql` lists for the package (lstat sizes, each
    // listed path once); 0 when the listing fails.
    static std::int64_t get_rpm_space(const std::string& rpm);
};

struct CheckBusinessPathListActor : BaseCheckActor {
    static constexpr std::string_view class_name = "CheckBusinessPathListActor";
    static inline const std::string name = "CheckBusinessPathListActor";
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "5";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE),
                                                           std::string(TaskType::SYSTEM_INFO_COLLECT_EVALUATION)};
    static constexpr std::array reads{flow::node("persist_path"), flow::optional("id"), flow::optional("ip_address"),
                                      flow::optional("current_step")};
    static constexpr auto writes = flow::NOTHING;

    // Throws when persist_path is absent or not a text.
    static ReturnMessage run(Node& node);
    static ListCheck path_check(const std::vector<std::string>& path_list, const std::string& log_node_info);
};

struct CheckBackDirExistActor : BaseCheckActor {
    static constexpr std::string_view class_name = "CheckBackDirExistActor";
    static inline const std::string name = "CheckBackDirExistActor";
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "6";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE),
                                                           std::string(TaskType::SYSTEM_INFO_COLLECT_EVALUATION)};
    static constexpr std::array reads{flow::node("bak_dir"), flow::optional("id"), flow::optional("ip_address"),
                                      flow::optional("current_step")};
    static constexpr auto writes = flow::NOTHING;

    // Where the running release is read (its exempt folders); tests point it elsewhere.
    static inline std::string os_release_path = "/etc/os-release";

    // Throws when bak_dir is absent or not a text.
    static ReturnMessage run(Node& node);
    static ListCheck path_check(const std::vector<std::string>& path_list, const std::string& log_node_info);
};

}  // namespace vx::env_check
