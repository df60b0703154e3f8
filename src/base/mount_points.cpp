#include "base/mount_points.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "base/fs.hpp"
#include "base/path_escape.hpp"
#include "base/text.hpp"

namespace vx::base {

namespace {

// The mount points of an open table: mount id, parent id, major:minor, root, mount point, ...
std::vector<std::string> points_of(std::istream& in) {
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = text::split(line, " ");
        if (fields.size() < 5)
            continue;
        if (std::optional<std::string> point = unescape_path_field(fields[4]))
            out.push_back(std::move(*point));
    }
    return out;
}

}  // namespace

std::vector<MountEntry> mount_entries(const std::string& mountinfo) {
    std::ifstream in(mountinfo);
    if (!in)
        throw fs::OsError(errno, mountinfo);
    std::vector<MountEntry> out;
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = text::split(line, " ");
        if (fields.size() < 5)
            continue;
        std::optional<std::string> root = unescape_path_field(fields[3]);
        std::optional<std::string> point = unescape_path_field(fields[4]);
        if (root && point)
            out.push_back({fields[2], std::move(*root), std::move(*point)});
    }
    return out;
}

std::vector<std::string> mount_table(const std::string& mountinfo) {
    std::ifstream in(mountinfo);
    if (!in)
        throw fs::OsError(errno, mountinfo);
    return points_of(in);
}

std::vector<std::string> mount_points_below(std::string_view folder, const std::string& mountinfo) {
    std::string prefix(folder);
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.pop_back();
    if (prefix != "/")
        prefix += "/";
    std::vector<std::string> out;
    std::ifstream in(mountinfo);
    for (std::string& point : points_of(in)) {
        if (point.size() <= prefix.size() || !point.starts_with(prefix))
            continue;
        if (std::find(out.begin(), out.end(), point) == out.end())
            out.push_back(std::move(point));
    }
    return out;
}

}  // namespace vx::base
