/*
 * Cuts excluded paths out of a list of origin paths by asking the file system which folder holds
 * which. get_included_path_set filters both lists, reduces each to its topmost paths, drops
 * origins that lie inside an exclusion, and last splits the origins that contain one. Containment
 * and the end of the upward walk both rest on same_file, so the paths compared must exist while
 * the call runs; a stat that fails there ends the call with an exception.
 */
#include "env_check/actor_common_methods/path_exclusion.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace vx::env_check {

namespace {

bool present(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_link(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and S_ISLNK would never hold.
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

struct stat status_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw base::fs::OsError(errno, path);
    return st;
}

// Drops empty parts and ".", so "/a//./b/" gives a and b; ".." stays as an ordinary component.
std::vector<std::string> parts_of(const std::string& path) {
    std::vector<std::string> out;
    for (std::string& part : base::text::split(path, "/"))
        if (!part.empty() && part != ".")
            out.push_back(std::move(part));
    return out;
}

}  // namespace

std::string common_path(const std::string& a, const std::string& b) {
    const bool a_abs = !a.empty() && a[0] == '/';
    const bool b_abs = !b.empty() && b[0] == '/';
    if (a_abs != b_abs)
        throw std::invalid_argument("Can't mix absolute and relative paths");
    const std::vector<std::string> pa = parts_of(a), pb = parts_of(b);
    std::vector<std::string> common;
    // Compares whole components: "/a/b" and "/a/bc" share "/a", where a comparison of characters
    // would give "/a/b".
    for (std::size_t i = 0; i < pa.size() && i < pb.size() && pa[i] == pb[i]; ++i)
        common.push_back(pa[i]);
    return (a_abs ? "/" : "") + base::text::join("/", common);
}

bool same_file(const std::string& a, const std::string& b) {
    const struct stat sa = status_of(a);
    const struct stat sb = status_of(b);
    // Inode numbers are unique only within one file system, so the device must match too.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::vector<std::string> PathExcluede::get_included_path_set(const std::vector<std::string>& origin_path_list,
                                                             const std::vector<std::string>& exclude_path_list,
                                                             bool remove_soft_link) {
    const std::vector<std::string> origins = _filter_soft_link(origin_path_list, remove_soft_link);
    const std::vector<std::string> excludes = _filter_soft_link(exclude_path_list, remove_soft_link);
    PathSet origin_path_set = _get_path_min_set(origins);
    const PathSet exclude_path_set = _get_path_min_set(excludes);
    _filter_included_path(origin_path_set, exclude_path_set);

    // Each exclusion works on the set the previous ones left. With /a holding b, c and d,
    // excluding /a/b leaves /a/c and /a/d; excluding /a/c next finds the origin /a/c itself, gets
    // an empty set back and leaves /a/d.
    for (const std::string& exclude_path : exclude_path_set) {
        std::string path_to_remove;
        PathSet path_set_to_add;
        for (const std::string& origin_path : origin_path_set) {
            if (_is_sub_path(exclude_path, origin_path)) {
                path_to_remove = origin_path;
                path_set_to_add = _get_by_single_excluede_path(origin_path, exclude_path, remove_soft_link);
                break;
            }
        }
        if (!path_to_remove.empty()) {
            origin_path_set.erase(path_to_remove);
            origin_path_set.insert(path_set_to_add.begin(), path_set_to_add.end());
        }
    }
    return {origin_path_set.begin(), origin_path_set.end()};
}

std::vector<std::string> PathExcluede::_filter_soft_link(const std::vector<std::string>& path_list, bool turn_real) {
    std::vector<std::string> out;
    for (const std::string& path : path_list) {
        if (!present(path))
            continue;
        out.push_back(turn_real ? base::fs::realpath(path) : path);
    }
    return out;
}

PathExcluede::PathSet PathExcluede::_get_path_min_set(const std::vector<std::string>& path_list) {
    PathSet set;
    for (const std::string& path : path_list)
        if (present(path))
            set.insert(base::fs::normpath(path));
    // The loops run over a copy because they erase from the set.
    const std::vector<std::string> snapshot(set.begin(), set.end());
    for (const std::string& sub_path : snapshot) {
        for (const std::string& upper_path : snapshot) {
            // A path counts as a sub path of itself, so without this test every entry would remove
            // itself.
            if (same_file(sub_path, upper_path))
                continue;
            if (_is_sub_path(sub_path, upper_path)) {
                set.erase(sub_path);
                break;
            }
        }
    }
    return set;
}

void PathExcluede::_filter_included_path(PathSet& origin_path_set, const PathSet& exclude_path_set) {
    for (const std::string& exclude_path : exclude_path_set) {
        const std::vector<std::string> snapshot(origin_path_set.begin(), origin_path_set.end());
        for (const std::string& origin_path : snapshot)
            if (_is_sub_path(origin_path, exclude_path))
                origin_path_set.erase(origin_path);
    }
}

bool PathExcluede::_is_sub_path(const std::string& sub_path, const std::string& upper_path) {
    // "/a/b/c" and "/a/b" share "/a/b", which is the upper path, so the answer is true; "/a/bc"
    // shares only "/a" with it, so the answer is false.
    return same_file(common_path(sub_path, upper_path), upper_path);
}

PathExcluede::PathSet PathExcluede::_get_by_single_excluede_path(const std::string& origin_path,
                                                                 std::string exclude_path, bool remove_soft_link) {
    if (_is_sub_path(origin_path, exclude_path))
        return {};
    if (!_is_sub_path(exclude_path, origin_path))
        return {origin_path};
    PathSet included_path_set;
    // With origin /a and exclusion /a/b/c the first round lists /a/b and adds the entries other
    // than c, the second lists /a and adds those other than b; the walk then stands at the origin
    // and ends.
    while (!same_file(exclude_path, origin_path)) {
        const std::string last_path = exclude_path;
        exclude_path = base::fs::dirname(exclude_path);
        // Reached the top without meeting the origin (the tree changed meanwhile): stop.
        if (exclude_path.empty() || exclude_path == last_path)
            break;
        for (const std::string& name : base::fs::listdir(exclude_path)) {
            const std::string son_path = base::fs::join(exclude_path, name);
            // same_file throws for a path that stat cannot reach, so dangling links must be left
            // out before it is called.
            if (!present(son_path))
                continue;
            if (same_file(son_path, last_path))
                continue;
            if (remove_soft_link && is_link(son_path))
                continue;
            included_path_set.insert(son_path);
        }
    }
    return included_path_set;
}

}  // namespace vx::env_check
