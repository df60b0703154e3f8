// Refuses the upgrade while a file or folder name in the user's backup folders (bak_dir) is not
// valid UTF-8; folders of ignored_dir that lie in a backup folder are left out. The failure
// names the parent folder of every bad name, as met in this run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

struct BackupFileCheckActor : BaseCheckActor {
    static constexpr std::string_view class_name = "BackupFileCheckActor";
    static inline const std::string name = "BackupFileCheckActor";
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "11";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE)};
    static constexpr std::array reads{flow::node("bak_dir"), flow::node("ignored_dir")};
    static constexpr auto writes = flow::NOTHING;

    // The parent folders of the bad names of one run, once per bad name, in the order met.
    using Garbled = std::vector<std::string>;

    // Throws when bak_dir or ignored_dir is absent or not a text.
    static ReturnMessage run(Node& node);
    static bool check_bak_dir(const std::string& bak_dir, const std::vector<std::string>& real_exclude_dir,
                              Garbled& garbled);
    static bool check_subdir_and_file(const std::string& bak_dir, const std::vector<std::string>& real_exclude_dir,
                                      Garbled& garbled);
    static bool check_is_garbled_file(const std::string& file, Garbled& garbled);
    static bool check_is_garbled_dir(const std::string& directory, Garbled& garbled);
    static std::vector<std::string> is_bak_sub_directory(const std::vector<std::string>& bak_dir_list,
                                                         const std::vector<std::string>& exclude_dir_list);
    static bool is_ignore_sub_directory(const std::string& maindir, const std::vector<std::string>& ignore_dir_lists);
};

}  // namespace vx::env_check
