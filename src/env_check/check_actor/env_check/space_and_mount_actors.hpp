// Storage and mount checks of the pre-upgrade stage: btrfs file systems, separate mounts at or
// below /usr, /etc, /opt and /var, the available memory and the form of /etc/fstab. A listing
// that fails or runs out of time never passes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

// The file-system types in the type column of a `mount` listing, one per line.
std::vector<std::string> mount_types(const std::string& listing);

struct BtrfsCheckActor : BaseCheckActor {
    static constexpr std::string_view class_name = "BtrfsCheckActor";
    static inline const std::string name = "BtrfsCheckActor";
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "10";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE)};
    static constexpr std::array reads{flow::node("target_system_version")};
    static constexpr auto writes = flow::NOTHING;

    // Empty: ENV_CHECK_CONFIG_PATH().
    static inline std::string config_path{};

    // Throws when target_system_version is absent or not a text.
    static ReturnMessage run(Node& node);
    static bool which_lsblk();
    static std::vector<std::string> get_allowlists(const std::string& path);
};

struct LowImportantDirMountCheckActor : BaseCheckActor {
    static constexpr std::string_view class_name = "LowImportantDirMountCheckActor";
    static inline const std::string name = "LowImportantDirMountCheckActor";
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "10";
    static inline const std::string priority = "unnecessary";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE)};
    static constexpr auto reads = flow::NOTHING;
    static constexpr auto writes = flow::NOTHING;

    static constexpr std::array<std::string_view, 4> CHECK_DIR{"usr", "etc", "opt", "var"};

    // The df pipeline's time limit throws (base::process::TimeoutExpired).
    static ReturnMessage run(Node& node);
    static std::pair<bool, std::vector<std::string>> check(const std::vector<std::string>& mount_list);
};

struct MemoryCheckActor : BaseCheckActor {
    static constexpr std::string_view class_name = "MemoryCheckActor";
    static inline const std::string name = "MemoryCheckActor";
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "11.2";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE)};
    static constexpr std::array reads{flow::optional("upgrade_scheme")};
    static constexpr auto writes = flow::NOTHING;

    // Tests point these elsewhere.
    static inline std::string meminfo_path = "/proc/meminfo";
    static inline std::string check_result_path = "/opt/kiv/check_result";

    // Under the DNF scheme appends "[memory]", "memory_avail=<MiB>" and an empty line to the
    // check-result file, creating its folder (0750) when missing.
    static ReturnMessage run(Node& node);
    static std::pair<std::int64_t, ReturnMessage> check_memory(const Node& node);
    static std::pair<std::int64_t, ReturnMessage> get_memoryinfo();
    // Field -> value of the lines whose second field is digits; throws for a line of one field.
    static std::map<std::string, std::int64_t> split_fp_to_dict(const std::string& content);
};

inline const std::vector<std::string> START_WHITE_LIST{"UUID", "/dev/"};
inline const std::vector<std::string> END_WHITE_LIST{".iso"};

struct FstabCheckActor : BaseCheckActor {
    static constexpr std::string_view class_name = "FstabCheckActor";
    static inline const std::string name = "FstabCheckActor";
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "11.6";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE)};
    static constexpr auto reads = flow::NOTHING;
    static constexpr auto writes = flow::NOTHING;

    static inline std::string fstab_path = "/etc/fstab";

    // Throws base::fs::OsError when the file exists but cannot be read.
    static ReturnMessage run(Node& node);
    // (reason, solution) of the last refused line; both empty when none was refused.
    static std::pair<std::string, std::string> check_fstab_format();
    static bool check_start_white_list(const std::string& date_str);
    static bool check_end_white_list(const std::string& date_str);
};

}  // namespace vx::env_check
