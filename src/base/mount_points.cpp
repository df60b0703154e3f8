#include "base/mount_points.hpp"

#include <algorithm>
#include <fstream>

#include "base/path_escape.hpp"
#include "base/text.hpp"

namespace vx::base {

std::vector<std::string> mount_points_below(std::string_view folder, const std::string& mountinfo) {
    std::string prefix(folder);
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.pop_back();
    if (prefix != "/")
        prefix += "/";
    std::vector<std::string> out;
    std::ifstream in(mountinfo);
    std::string line;
    while (std::getline(in, line)) {
        // mount id, parent id, major:minor, root, mount point, ...
        const std::vector<std::string> fields = text::split(line, " ");
        if (fields.size() < 5)
            continue;
        const std::optional<std::string> point = unescape_path_field(fields[4]);
        if (!point || point->size() <= prefix.size() || !point->starts_with(prefix))
            continue;
        if (std::find(out.begin(), out.end(), *point) == out.end())
            out.push_back(*point);
    }
    return out;
}

}  // namespace vx::base
