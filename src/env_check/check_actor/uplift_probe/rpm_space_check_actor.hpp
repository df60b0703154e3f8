// The after-system check that the workspace has room for the target packages: the sizes of the
// packages named in the software check's result, the files of the reserved packages the node
// names, and, when the system backup goes to the workspace's file system, the folders to back up
// (less the ignored folders inside them); 2 GiB are kept in reserve and the packages count three
// times on btrfs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"
#include "env_check/actor_common_methods/scene_support.hpp"
#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

inline constexpr std::string_view SCHEME_ONE = "1";
inline constexpr std::int64_t RESERVED_SPACE_SIZE = 2147483648;
inline constexpr std::int64_t BTRFS_MIN_RESERVATION_MULTIPLE = 3;

struct CheckRpmSpaceActor : BaseCheckActor {
    static constexpr std::string_view class_name = "CheckRpmSpaceActor";
    static inline const std::string name = "CheckRpmSpaceActor";
    static constexpr MarkedKey description{"CheckRpmSpaceActor_description"};
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "0";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::AFTER_SYSTEM_CHECK)};
    static constexpr std::array reads{flow::node("check_result_path"),     flow::node("upgrade_scheme"),
                                      flow::node("persist_rpm"),           flow::optional("workspace"),
                                      flow::optional("bak_dir_save_path"), flow::optional("bak_dir"),
                                      flow::optional("ignored_dir"),       flow::optional("id"),
                                      flow::optional("ip_address")};
    static constexpr auto writes = flow::NOTHING;

    // persist_rpm must be a text once the check gets to it (not under upgrade scheme "1").
    static ReturnMessage run(Node& node);

    // size_package + size_installed over dest_pkg_url of the result file; 0 for an empty document.
    static std::int64_t _parse_check_result(const std::string& check_result_path);
    static std::int64_t _get_persist_rpm_install_space(const std::vector<std::string>& rpm_list,
                                                       const std::string& log_node_info);
    // The bytes of every file the package owns, each path once. Throws std::runtime_error when
    // rpm cannot list the package.
    static std::int64_t _get_persist_space(const std::string& rpm);
    // Creates the missing folder and its parents with mode 0750 (the umask is left alone).
    static void _check_dir_exist(const std::string& path);

    static ReturnMessage _check_rpm_space_result(const Node& node, std::int64_t total_size,
                                                 const std::string& workspace);
    // What the file system that holds a folder offers: its free bytes (f_bavail * f_frsize), its
    // device (two folders of one file system share its room, a bind's too) and whether it is
    // btrfs.
    struct FolderSpace {
        std::int64_t available = 0;
        dev_t device = 0;
        bool btrfs = false;
    };
    // FolderSpace of `path`; no value, logged with the reason in `failed_code`, when its file
    // system cannot be read.
    static std::optional<FolderSpace> _get_space(const std::string& path, std::string* failed_code = nullptr);
    // Reads the figures in place of statvfs (tests: a file system whose figures a real one here
    // cannot be made to show).
    static inline base::fs::FsUsageReader read_fs_usage;
    // The `du` total of the folders in bytes; no value when `du` failed for one of them, whose
    // entry and return code then go to the two texts.
    static std::optional<std::int64_t> _get_dirs_space(const std::vector<std::string>& dir_list,
                                                       std::string* failed_entry = nullptr,
                                                       std::string* failed_code = nullptr);
};

// Bytes as megabytes with one decimal ("1024.0").
std::string megabytes(std::int64_t bytes);

}  // namespace vx::env_check
