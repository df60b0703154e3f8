// Refuses the upgrade when the file system of the backup save folder (bak_dir_save_path, else
// /.osbak) cannot hold the backup path set with 2 GiB to spare. A missing save folder is created
// (0750 less the umask). On success the message carries bak_file_size, the size to back up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"
#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

struct BackDirSpaceCheckActor : BaseCheckActor {
    static constexpr std::string_view class_name = "BackDirSpaceCheckActor";
    static inline const std::string name = "BackDirSpaceCheckActor";
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "6.2";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE)};
    static constexpr std::array reads{flow::optional("bak_dir_save_path"), flow::optional("upgrade_scheme"),
                                      flow::optional("bak_dir"), flow::optional("ignored_dir")};
    static constexpr auto writes = flow::NOTHING;

    // Bytes that must stay available beyond the backup (2 GiB).
    static constexpr std::int64_t RESERVED_SPACE_SIZE = 2147483648;

    // Throws for a save path that is not a text, a save folder that cannot be made, and du
    // figures that are not whole numbers.
    static ReturnMessage run(Node& node);
    static ReturnMessage _check_back_dir_space(const std::string& back_dir_save_path,
                                               const std::vector<std::string>& scan_path_list);
    // The bytes free on the file system of `path` (f_bavail * f_frsize); nothing (logged) when it
    // cannot be read.
    static std::optional<std::int64_t> _get_available_space(const std::string& path);
    // Reads the figures in place of statvfs (tests: a file system whose figures a real one here
    // cannot be made to show).
    static inline base::fs::FsUsageReader read_fs_usage;
};

}  // namespace vx::env_check
