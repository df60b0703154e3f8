// The pre-upgrade check that the user's target repository works with the host's yum (any scheme
// but rsync): a cache rebuild with the host's repository files, the subscription-manager plugin
// switched off on Red Hat sources (and switched back on afterwards), a test of the repository
// text, and a second rebuild with the user's repository file alone, while the host's entries of
// /etc/yum.repos.d/ are set aside in a folder inside it and then put back (probe::download::
// RepoSwitch, placed inside: moved in-process, each move checked).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "env_check/actor_common_methods/scene_support.hpp"
#include "env_check/check_actor/base_check_actor.hpp"
#include "uplift_probe/download/download_paths.hpp"
#include "uplift_probe/download/repo_switch.hpp"

namespace vx::env_check {

// Removed from the output of a successful cache rebuild before it is judged.
inline const std::vector<std::string> WHITE_LIST{"Failed to set locale, defaulting to C.UTF-8"};

struct CheckRepoYumActor : BaseCheckActor {
    static constexpr std::string_view class_name = "CheckRepoYumActor";
    static inline const std::string name = "CheckRepoYumActor";
    static constexpr MarkedKey description{"CheckRepoYumActor_description"};
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "7";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE),
                                                           std::string(TaskType::SYSTEM_INFO_COLLECT_EVALUATION)};
    static constexpr std::array reads{flow::node("repo_info.repo_conf"),
                                      flow::optional("repo_info.repo_name"),
                                      flow::optional("upgrade_scheme"),
                                      flow::optional("real_source_system_version"),
                                      flow::optional("id"),
                                      flow::optional("ip_address"),
                                      flow::optional("current_step")};
    static constexpr auto writes = flow::NOTHING;

    // The repository folder (with its final "/") and the plugin file; tests point them elsewhere.
    static inline std::string REPO_DIR = std::string(probe::download::REPO_DIR);
    static inline std::string PLUGIN_CONF = "/etc/yum/pluginconf.d/subscription-manager.conf";

    // The paths of one second check, and what it set aside.
    struct ArgsData {
        const Node* node = nullptr;
        std::string file_name;
        std::string temp_repo_path;
        std::string repo_path;
        std::string backup_file_path;
        // Sets the host's entries aside in backup_file_path and puts them back.
        probe::download::RepoSwitch repo_switch{"", "", probe::download::RepoSwitch::Placement::inside};
    };

    static ReturnMessage run(Node& node);
    static std::pair<bool, std::string> send_makecache_cmd(const Node& node, const std::string& log_node_info);
    static bool check_repo_content(const Node& node);
    // On a Red Hat source switches the plugin off, keeping the file's content in `saved` so that
    // the caller can put it back; false when that failed.
    static bool check_is_red_hat(const Node& node, std::optional<std::string>* saved = nullptr);
    static bool send_close_yum_plugin_cmd();
    static bool check_result_content(const std::string& text);

    static std::pair<bool, std::string> send_yum_makecache(const std::string& fail_log);
    static bool check_yum_result(const std::string& result);
    static std::string find_repetition_repository(const std::string& yum_result);
    static bool send_yum_clean_all();

    static std::pair<bool, std::string> check_duplicated_baseurl(const std::string& repo_confs);

    static ArgsData prepare_path_config(const Node& node);
    // Throws std::runtime_error for names that are not one plain component, for a non-empty
    // backup folder left by an earlier check (it is refused, never added to) and for a move that
    // failed; the caller restores in every case.
    static std::pair<bool, std::string> second_yum_check(ArgsData& args_data);
    // Removes the user's file, moves back what was set aside (an entry whose name is taken again
    // stays in the backup folder, logged) and removes the backup folder when it is empty.
    static void restore_repo_config(ArgsData& args_data, const std::string& log_node_info);
};

}  // namespace vx::env_check
