#pragma once

// The two folders between which the repository switcher moves the host's
// repository definition files.

#include <string>
#include <string_view>

#include "common/constants/paths.hpp"

namespace vx::probe::download {

// The host's yum repository folder (with its trailing "/").
inline constexpr std::string_view REPO_DIR = "/etc/yum.repos.d/";
// Where the host's entries wait while the upgrade repository is in force.
inline const std::string UPGRADE_REPO_BACKUP_DIR = std::string(common::VL_UPGRADE_WORK_DIR) + "/upgrade_repo_backup";

// `folder` and `name` with one "/" between them (none added when `folder` ends with "/").
inline std::string join_entry(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && out.back() != '/')
        out += '/';
    out += name;
    return out;
}

}  // namespace vx::probe::download
