// The per-node folder under /opt/Velantrimox-upgrade/ into which the repository metadata checks
// fetch the target repository's metadata ("<id>-<ip_address>-repodata"), and what the fetch
// must have left there.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::probe {
class DestDatabaseOperate;
}

namespace vx::env_check {

// The folder's parent (with its final "/"); tests point it elsewhere.
std::string& REPODATA_ROOT();

// The texts of one actor for its folder operations.
struct ScratchTexts {
    std::string_view remove_failed_log;
    std::string_view create_failed_log;
    std::string_view delete_failed_log;
    std::string_view delete_done_log;
    // (solution, failed_reason) of a failed removal and of a failed creation; P is the path,
    // C the printed command.
    std::pair<std::string, std::string> (*remove_failed)(const std::string& path, const std::string& cmd);
    std::pair<std::string, std::string> (*create_failed)(const std::string& path, const std::string& cmd);
};

// (folder, SUCCESS) once an empty folder is ready; ("", FAIL verdict) when it is not. A folder
// name that is not one plain component is refused without running anything.
std::pair<std::string, ReturnMessage> create_scratch_folder(const Node& node, const ScratchTexts& texts);
void delete_scratch_folder(const std::string& path, const ScratchTexts& texts);

// The first source of the store below whose folder no primary database lies, "" when every
// source has one (a store without sources needs at least one primary database; then "the
// repository" names it).
std::string source_without_primary(probe::DestDatabaseOperate& store);

// The node's repo_info.baseurl addresses (none when either is absent); std::invalid_argument
// when repo_info is not a map.
std::vector<std::string> repo_info_baseurls(const Node& node);

// Fetches the repositories at `baseurls` into `folder` through `store`; "" when each gave a
// primary database, else what failed (the store's error, or the source without one).
std::string fetch_primary_databases(probe::DestDatabaseOperate& store, const std::vector<std::string>& baseurls,
                                    const std::string& folder);

}  // namespace vx::env_check
