#include "base/mount_points.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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

// The table's three-digit octal escapes decoded, any other backslash kept.
std::string octal_decoded(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](std::size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// overlayfs's own escape of upperdir= and of each folder of lowerdir=: a backslash takes the next
// character as it is (a last one is dropped).
std::string overlay_unescaped(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && ++i == name.size())
            break;
        out += name[i];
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
        // Optional fields, "-", the type, the source, the file system's options.
        const auto dash = std::find(fields.begin() + 5, fields.end(), "-");
        std::string options = fields.end() - dash > 3 ? *(dash + 3) : std::string();
        std::string source = fields.end() - dash > 2 ? octal_decoded(*(dash + 2)) : std::string();
        if (root && point)
            out.push_back({fields[2], std::move(*root), std::move(*point), std::move(options), std::move(source)});
    }
    return out;
}

std::vector<Layer> layers_of(const MountEntry& entry) {
    std::vector<Layer> out;
    for (const std::string& option : text::split(entry.options, ",")) {
        const std::size_t equals = option.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = option.substr(0, equals);
        // A backslash that starts no octal escape stays (a kernel that wrote "\:" as it is).
        const std::string value = octal_decoded(option.substr(equals + 1));
        if (key == "lowerdir+" || key == "datadir+") {
            if (!value.empty())
                out.push_back({"lower", value});
        } else if (key == "upperdir") {
            out.push_back({"upper", overlay_unescaped(value)});
        } else if (key == "lowerdir") {
            // Folders separated by ":" (two before the data-only ones); an escaped character
            // belongs to its folder and is decoded with it.
            std::string folder;
            for (std::size_t i = 0; i <= value.size(); ++i) {
                if (i == value.size() || value[i] == ':') {
                    if (!folder.empty())
                        out.push_back({"lower", overlay_unescaped(folder)});
                    folder.clear();
                } else {
                    if (value[i] == '\\' && i + 1 < value.size())
                        folder += value[i++];
                    folder += value[i];
                }
            }
        }
    }
    return out;
}

LayerPlace place_of(const Layer& layer) {
    LayerPlace out;
    if (!fs::isabs(layer.folder))
        return out;
    // The first link on the way, component by component as the kernel walks the name (until a link
    // is met, ".." is the folder above the one walked).
    std::string walked;
    for (const std::string& part : text::split(layer.folder, "/")) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            walked.erase(std::min(walked.size(), walked.rfind('/')));
            continue;
        }
        walked += "/" + part;
        struct stat st {};
        if (::lstat(walked.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            out.link = walked;
            break;
        }
    }
    char* real = ::realpath(layer.folder.c_str(), nullptr);
    if (real == nullptr)
        return out;
    std::string resolved(real);
    std::free(real);
    struct stat st {};
    if (::stat(resolved.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        out.real = std::move(resolved);
    return out;
}

const MountEntry* mount_showing(std::string_view real, const std::vector<MountEntry>& entries) {
    const MountEntry* shown = nullptr;
    for (const MountEntry& entry : entries)
        if (fs::is_within(real, entry.point) && (shown == nullptr || entry.point.size() >= shown->point.size()))
            shown = &entry;
    return shown;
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
