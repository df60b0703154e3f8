// The [backup] section of kiv.conf (store_path, backup_dir, exclude_dir, ";"-separated lists)
// validated, and the path tests and tree removal of the backup. Refusals are logged at error
// level; accepted paths come back normalised (links not resolved).
#pragma once

#include <string>
#include <vector>

#include "base/fs.hpp"

namespace vx::kiv {

// An existing absolute folder, normalised; "" after "path %s isn't readable", "failed to find
// backup store path", "store path is not exist or illegal" or "store path can't be in backup
// dir" (below a top-level folder whose name begins with one of FORBIDDEN_STORE_PATH, or "/"
// itself, which the backup would empty).
std::string get_store_path(const std::string& kiv_conf);

// Every piece existing and absolute, normalised, in order, and every DEFAULT_BACK_UP_DIR entry
// among them; empty after "path %s isn't readable", "backup dir can't be null", "back up dir %s
// error" or "default dir %s not in back up dirs".
std::vector<std::string> get_back_up_directory(const std::string& kiv_conf);

// Every piece absolute, existing, at most 20 levels deep and not in FORBIDDEN_EXCLUDE_PATH,
// normalised; empty when the key is missing or empty. A refused piece throws
// std::system_error after "exclude dir %s error" or "20 levels and below of exclude dir is
// allowed", std::runtime_error after "exclude dir can not be in %s".
std::vector<std::string> get_exclude_directory(const std::string& kiv_conf);

// `dirs`, then, for each folder named through a link, the real path it leads to (once): a backup
// leaves out both, as every restore keeps both out. Where a link leads is judged as a named
// folder is: std::runtime_error after "exclude dir can not be in %s: ..." when that lies in
// FORBIDDEN_EXCLUDE_PATH.
std::vector<std::string> with_link_targets(std::vector<std::string> dirs);

// Whole path components (base::fs): /a/b/c lies below /a/b and /a/b/, /a/bc does not.
using base::fs::is_dir_depth_legal;
using base::fs::is_sub_directory;

// True when `store_path` lies within one of `exclude_dir`.
bool is_store_route_omitd(const std::string& store_path, const std::vector<std::string>& exclude_dir);

// Deletes the folder tree at `path` through its parent's descriptor (base::remover: no link
// followed, no other mount entered; std::runtime_error naming what is left); a link to a folder is
// refused with base::fs::OsError; nothing for anything else.
void remove_dir(const std::string& path);

}  // namespace vx::kiv
