// The actors that record the host's facts in the report: host name, processor architecture,
// kernel release, the disk figures of the /dev file systems and the distribution's release text.
// CheckTargetDetailActor serves the pre-upgrade and information-collection checks;
// CheckConfMigrateDetailActor the configuration migration, on its source host (all facts) or its
// destination host (disk figures, host name and architecture under dst_ keys). Both always pass.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

// The release files tried in order; the first that can be read gives the release text.
inline const std::vector<std::string> SUPPORT_RELEASE_FILES{"/etc/redhat-release", "/etc/Tessarion-release",
                                                            "/etc/SuSE-release"};

struct CheckTargetDetailActor : BaseCheckActor {
    static constexpr std::string_view class_name = "CheckTargetDetailActor";
    static inline const std::string name = "CheckTargetDetailActor";
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "2";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE),
                                                           std::string(TaskType::SYSTEM_INFO_COLLECT_EVALUATION)};
    static constexpr std::array reads{flow::node("system_detail_info"), flow::optional("source_system_version"),
                                      flow::optional("id"), flow::optional("ip_address"),
                                      flow::optional("current_step")};
    static constexpr std::array writes{flow::node("node_name"), flow::node("system_detail_info.systemStructure"),
                                       flow::node("real_source_system_version")};

    // Where the release step reads; tests point these into a temporary folder.
    static inline std::string os_release_path = "/etc/os-release";
    static inline std::vector<std::string> release_files = SUPPORT_RELEASE_FILES;

    // Writes node_name into the node, system_detail_info's systemStructure and
    // real_source_system_version; the message holds node_name, system_detail_info,
    // source_system_kernel_version, the three disk figures and the release text. Throws when the
    // node has no system_detail_info map, or hostname succeeds with no output.
    static ReturnMessage run(Node& node);

    static void get_hostname(Node& node, base::json::Value& message);
    static void target_arch_check(Node& node, base::json::Value& message, const std::string& log_node_info,
                                  bool dst = false);
    static void target_kernel_check(Node& node, base::json::Value& message, const std::string& log_node_info);
    // df -P | grep /dev: rows of six fields whose device holds "/dev", each device counted once.
    static void target_dev_space(Node& node, base::json::Value& message, const std::string& log_node_info,
                                 bool dst = false);
    static void target_osname_check(Node& node, base::json::Value& message, const std::string& log_node_info);
};

struct CheckConfMigrateDetailActor : BaseCheckActor {
    static constexpr std::string_view class_name = "CheckConfMigrateDetailActor";
    // The name before any run; the report names a source host's run "CheckConfMigrateSrcDetailActor".
    static inline const std::string name = "CheckConfMigrateDstDetailActor";
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "2";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::CONFIG_MIGRATE)};
    static constexpr std::array reads{flow::node("task_id"), flow::node("system_detail_info"), flow::optional("dst"),
                                      flow::optional("source_system_version"), flow::optional("current_step")};
    static constexpr std::array writes{flow::node("system_detail_info.systemStructure"),
                                       flow::node("system_detail_info.dst_systemStructure"),
                                       flow::node("real_source_system_version")};

    // The report name of one run: chosen from the node's dst each time.
    static std::string report_name(const Node& node);

    // Throws when the node has no task_id.
    static ReturnMessage run(Node& node);
    static void get_hostname(base::json::Value& message, bool dst = false);
};

}  // namespace vx::env_check
