// Refuses the upgrade while a regular file larger than the size limit (check_actor_config.ini,
// [check] min_big_file_limit in MiB, else 5120) lies in one of the user's backup folders
// (bak_dir), outside the folders to leave out (ignored_dir). Files in an excluded folder are
// left out by whole path components. The shared fact file /opt/kiv/check_result is not touched.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

inline const std::vector<std::string> FORBIDDEN_EXCLUDE_PATH{"/boot"};
inline constexpr int COMMON_BIG_FILE_LIMIT = 5120;

struct BigFileCheckActor : BaseCheckActor {
    static constexpr std::string_view class_name = "BigFileCheckActor";
    static inline const std::string name = "BigFileCheckActor";
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "11";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE)};
    static constexpr std::array reads{flow::node("bak_dir"), flow::optional("ignored_dir")};
    static constexpr auto writes = flow::NOTHING;

    // Empty: ENV_CHECK_CONFIG_PATH(). Tests point these elsewhere.
    static inline std::string config_path{};
    static inline std::string os_release_path = "/etc/os-release";

    // Throws when bak_dir is absent or not a text, or ignored_dir is present but not a text.
    static ReturnMessage run(Node& node);

    // (ok, limit text, record)
    static std::tuple<bool, std::string, ReturnMessage> get_search_file_size_limit(const std::string& path);
    static std::tuple<bool, std::vector<std::string>, ReturnMessage> get_exclude_dir_list(
        const std::string& exclude_dir_str);
    // Throws std::runtime_error (logged) for a piece that is not an existing absolute path, lies
    // deeper than 20 levels or inside /boot.
    static std::vector<std::string> get_exclude_directory(const std::string& exclude_dir_str);
    // The find argument vector for one backup entry.
    static std::vector<std::string> find_command(const std::string& search_dir, const std::string& file_limit,
                                                 const std::vector<std::string>& exclude_dir_list);
    static std::tuple<bool, std::vector<std::string>, ReturnMessage> search_big_file(
        const std::string& search_dir, const std::string& file_limit, const std::vector<std::string>& exclude_dir_list);
    static std::vector<std::string> filter_big_files(const std::vector<std::string>& big_files,
                                                     const std::vector<std::string>& exclude_dir_list);
    static ReturnMessage return_by_big_list(const std::vector<std::string>& big_list);
};

// `text` with find's pattern characters (* ? [ ] \) escaped, so that it matches only itself.
std::string escape_find_pattern(const std::string& text);

}  // namespace vx::env_check
