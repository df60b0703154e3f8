#include "base/folder_guard.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "base/fs.hpp"
#include "base/ini.hpp"
#include "base/mount_points.hpp"
#include "base/process.hpp"
#include "base/text.hpp"

namespace vx::base::guard {

namespace {

constexpr std::string_view kRpmDatabase = "/var/lib/rpm";
constexpr std::string_view kDpkgInfo = "/var/lib/dpkg/info";

bool has_rpm_database() {
    for (const char* name : {"Packages", "Packages.db", "rpmdb.sqlite"})
        if (fs::isfile(fs::join(kRpmDatabase, name)))
            return true;
    return false;
}

void add_lines(const std::string& text, std::vector<std::string>& paths) {
    for (const std::string& line : text::split(text, "\n"))
        if (line.size() > 1 && line[0] == '/' && line != "/.")
            paths.push_back(fs::normpath(line));
}

std::vector<std::string> host_owned_paths() {
    std::vector<std::string> paths;
    if (has_rpm_database()) {
        process::Options options;
        options.timeout = std::chrono::minutes(10);
        const process::Result files = process::run({"rpm", "-qa", "--qf", "[%{FILENAMES}\n]"}, options);
        if (!files.ok()) {
            const std::vector<std::string> err = text::splitlines(files.err);
            throw std::runtime_error("can not list the files of the installed rpm packages: " +
                                     (err.empty() ? files.start_error : err.back()));
        }
        add_lines(files.out, paths);
    }
    if (fs::isdir(kDpkgInfo))
        for (const std::string& name : fs::listdir(kDpkgInfo))
            if (name.ends_with(".list"))
                add_lines(fs::read_file(fs::join(kDpkgInfo, name)), paths);
    return paths;
}

std::vector<std::string> resolved_all(const std::vector<std::string>& folders) {
    std::vector<std::string> out;
    for (const std::string& folder : folders)
        if (fs::isabs(folder))
            out.push_back(fs::realpath(folder));
    return out;
}

}  // namespace

OwnedPaths::OwnedPaths(std::vector<std::string> paths) : paths_(std::move(paths)) {
    std::sort(paths_.begin(), paths_.end());
    paths_.erase(std::unique(paths_.begin(), paths_.end()), paths_.end());
}

const OwnedPaths& OwnedPaths::host() {
    static const OwnedPaths owned(host_owned_paths());
    return owned;
}

std::optional<std::string> OwnedPaths::within(std::string_view folder) const {
    if (folder == "/")
        return paths_.empty() ? std::nullopt : std::optional<std::string>(paths_.front());
    // Every path that begins with folder + "/" sorts right after the folder's own text.
    const auto at = std::lower_bound(paths_.begin(), paths_.end(), folder);
    for (auto it = at; it != paths_.end() && it->starts_with(folder); ++it)
        if (it->size() == folder.size() || (*it)[folder.size()] == '/')
            return *it;
    return std::nullopt;
}

std::optional<std::string> refusal(const std::string& real, const Rules& rules) {
    if (real == "/")
        return "is the root folder";
    const std::vector<std::string> excluded = resolved_all(rules.excluded_folders);
    for (const std::string& folder : resolved_all(rules.backup_folders)) {
        if (real == folder)
            return "is the backup folder " + folder;
        if (fs::is_within(folder, real))
            return "holds the backup folder " + folder;
        if (fs::is_within(real, folder) && std::none_of(excluded.begin(), excluded.end(),
                                                        [&](const std::string& e) { return fs::is_within(real, e); }))
            return "lies inside the backup folder " + folder;
    }
    for (std::string_view tree : SYSTEM_TREES)
        if (fs::is_within(real, tree))
            return std::string(real == tree ? "is" : "lies inside") + " the system folder " + std::string(tree);
    for (std::string_view folder : TOOL_FOLDERS)
        if (fs::is_within(folder, real))
            return std::string(real == folder ? "is" : "holds") + " the tool's folder " + std::string(folder);
    for (std::string_view folder : USER_FOLDERS)
        if (fs::is_within(folder, real))
            return std::string(real == folder ? "is" : "holds") + " the users' folder " + std::string(folder);
    // A database or mount table that cannot be read refuses: no answer is never a pass.
    try {
        const OwnedPaths& owned = rules.owned != nullptr ? *rules.owned : OwnedPaths::host();
        if (const std::optional<std::string> path = owned.within(real))
            return *path == real ? "is owned by an installed package"
                                 : "holds " + *path + ", owned by an installed package";
    } catch (const std::exception& e) {
        return std::string("can not be held against the installed packages (") + e.what() + ")";
    }
    std::vector<std::string> points;
    try {
        points = mount_table(rules.mountinfo);
    } catch (const fs::OsError& e) {
        return std::string("can not be held against the mount table (") + e.what() + ")";
    }
    for (const std::string& point : points)
        if (point != real && fs::is_within(point, real))
            return "holds the mount point " + point;
    return std::nullopt;
}

std::string refusal_line(std::string_view setting, std::string_view value, std::string_view file, std::string_view real,
                         std::string_view rule) {
    return std::string(setting) + " = " + std::string(value) + " in " + std::string(file) + " resolves to " +
           std::string(real) + ", which " + std::string(rule) + "; nothing is removed";
}

bool holds_entries(const std::string& folder) {
    if (!fs::isdir(folder))
        return false;
    for (const std::string& name : fs::listdir(folder)) {
        // The empty lost+found of a file system made for the folder holds nothing of anyone's.
        const std::string entry = fs::join(folder, name);
        struct stat st {};
        if (name == "lost+found" && ::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            fs::listdir(entry).empty())
            continue;
        return true;
    }
    return false;
}

bool holds_backup_of(const std::string& store, std::string_view conf) {
    const std::string copy = fs::join(store, text::lstrip(std::string(conf), "/"));
    struct stat st {};
    if (::lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    try {
        ini::ConfigParser parser;
        parser.read_string(fs::read_file(copy), copy);
        const std::string named = text::strip(parser.get("backup", "store_path", ""));
        return fs::isabs(named) && fs::realpath(named) == fs::realpath(store);
    } catch (const std::exception&) {
        return false;
    }
}

void mark_store(const std::string& store, std::string_view conf) {
    const std::string source(conf);
    const std::string copy = fs::join(store, text::lstrip(source, "/"));
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0)
        throw fs::OsError(errno, source);
    fs::makedirs(fs::dirname(copy), 0755, true);
    fs::write_file_atomic(copy, fs::read_file(source), st.st_mode & 07777);
}

}  // namespace vx::base::guard
