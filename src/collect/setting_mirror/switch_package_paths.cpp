/*
 * Reads a list of package paths into a sorted vector and answers by binary search whether a path,
 * or something below it, is on the list.
 */
#include "collect/setting_mirror/switch_package_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>

#include "base/fs.hpp"

namespace vx::collect::setting_mirror {

std::optional<SwitchPackagePaths> SwitchPackagePaths::read(const std::string& target_os) {
    const std::string list = base::fs::join(target_os, std::string(PACKAGE_PATHS_NAME));
    struct stat st {};
    // lstat does not follow a link, so a link at this name counts as no list, as does a folder.
    if (::lstat(list.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const std::string text = base::fs::read_file(list);
    const std::size_t first = text.find('\n');
    if (first == std::string::npos || std::string_view(text).substr(0, first) != PACKAGE_PATHS_HEADER)
        return std::nullopt;
    SwitchPackagePaths out;
    for (std::size_t at = first + 1; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        out.sorted_.emplace_back(text, at, end - at);
        at = end + 1;
    }
    // packaged() searches with lower_bound, which needs this order.
    std::sort(out.sorted_.begin(), out.sorted_.end());
    return out;
}

bool SwitchPackagePaths::in_left_tree(const std::string& path) {
    static constexpr std::string_view trees[]{"home", "root", "srv", "mnt", "media", "tmp"};
    const std::string_view rest = std::string_view(path).substr(path.starts_with('/') ? 1 : 0);
    const std::string_view top = rest.substr(0, rest.find('/'));
    return std::find(std::begin(trees), std::end(trees), top) != std::end(trees);
}

bool SwitchPackagePaths::packaged(const std::string& path) const {
    // Two searches are needed because the entries below a path need not follow it directly: '-'
    // sorts before '/', so /etc/foo-bar stands between /etc/foo and /etc/foo/x. The added slash
    // also keeps /etc/foo-bar from counting as lying below /etc/foo.
    const std::string below = path == "/" ? path : path + "/";
    const auto named = std::lower_bound(sorted_.begin(), sorted_.end(), path);
    const auto inner = std::lower_bound(sorted_.begin(), sorted_.end(), below);
    return (named != sorted_.end() && *named == path) || (inner != sorted_.end() && inner->starts_with(below));
}

}  // namespace vx::collect::setting_mirror
