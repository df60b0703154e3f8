// The paths that cover exactly what lies under a list of origin paths and outside a list of
// excluded paths, as the file system stands during the call: each origin path that holds an
// excluded path is replaced by the entries met on the walk up from the excluded path that do
// not lead down to it. Containment is by whole components and by file identity (device and
// inode), so two names of one folder count as one.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace vx::env_check {

class PathExcluede {
  public:
    using PathSet = std::set<std::string>;

    PathExcluede() = delete;

    // The result in ascending byte order. With `remove_soft_link` both lists are replaced by
    // their real paths first and symbolic links met in listed folders are left out, so no
    // returned path is or passes through a link. Absent paths (dangling links included) are
    // dropped. File-system errors pass to the caller as base::fs::OsError (a folder on the
    // walk that cannot be listed, a path that vanished); comparing an absolute with a relative
    // path throws std::invalid_argument.
    static std::vector<std::string> get_included_path_set(const std::vector<std::string>& origin_path_list,
                                                          const std::vector<std::string>& exclude_path_list,
                                                          bool remove_soft_link = true);

    static std::vector<std::string> _filter_soft_link(const std::vector<std::string>& path_list, bool turn_real = true);
    static PathSet _get_path_min_set(const std::vector<std::string>& path_list);
    static void _filter_included_path(PathSet& origin_path_set, const PathSet& exclude_path_set);
    static bool _is_sub_path(const std::string& sub_path, const std::string& upper_path);
    static PathSet _get_by_single_excluede_path(const std::string& origin_path, std::string exclude_path,
                                                bool remove_soft_link = true);
};

// os.path.commonpath of two paths. Throws std::invalid_argument when one is absolute and the
// other is not.
std::string common_path(const std::string& a, const std::string& b);

// os.path.samefile: equal device and inode, links followed. Throws base::fs::OsError.
bool same_file(const std::string& a, const std::string& b);

}  // namespace vx::env_check
