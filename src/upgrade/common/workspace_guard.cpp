#include "upgrade/common/workspace_guard.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade {

namespace fs = base::fs;

namespace {

// The text of one mountinfo field with its octal escapes (\040 for a blank, ...) decoded.
std::string unescape_mount_field(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3 &&
                std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// The reason `path` (one form of the workspace) is refused, or nothing.
std::optional<std::string> refusal_of(const std::string& path, const WorkspaceGuardPaths& paths,
                                      const std::vector<std::string>& mounts) {
    if (path == "/")
        return "it is the root folder";
    for (const auto& folder : workspace_system_folders()) {
        if (path == folder)
            return "it is the system folder " + folder;
        if (fs::is_within(folder, path))
            return "it lies above the system folder " + folder;
    }
    for (const auto& tree : workspace_system_trees())
        if (fs::is_within(path, tree))
            return "it lies below the system folder " + tree;
    if (!paths.store_path.empty()) {
        for (const std::string& store : {fs::normpath(paths.store_path), fs::realpath(paths.store_path)}) {
            if (path == store)
                return "it is the store path " + store;
            if (fs::is_within(store, path))
                return "it lies above the store path " + store;
            if (fs::is_within(path, store))
                return "it lies in the store path " + store;
        }
    }
    for (const auto& mount : mounts)
        if (mount != path && fs::is_within(mount, path))
            return "it lies above the mount point " + mount;
    return std::nullopt;
}

}  // namespace

const std::vector<std::string>& workspace_system_folders() {
    static const std::vector<std::string> folders = [] {
        std::vector<std::string> out;
        const auto add = [&](std::string_view folder) {
            if (std::find(out.begin(), out.end(), folder) == out.end())
                out.emplace_back(folder);
        };
        for (std::string_view folder : DEFAULT_BACK_UP_DIR)
            add(folder);
        for (std::string_view folder : FORBIDDEN_STORE_PATH)
            add(folder);
        for (std::string_view folder : {"/proc", "/sys", "/dev", "/tmp", "/home", "/root"})
            add(folder);
        add(PEV_HOME);
        add("/etc/pev");
        add(COMMON_TOOL_PATH);
        return out;
    }();
    return folders;
}

const std::vector<std::string>& workspace_system_trees() {
    static const std::vector<std::string> trees{"/usr", "/etc", "/boot", "/proc",
                                                "/sys", "/dev", "/run",  std::string(PEV_HOME)};
    return trees;
}

std::vector<std::string> read_mount_points(const std::string& mountinfo) {
    std::ifstream in(mountinfo);
    if (!in)
        throw fs::OsError(errno, mountinfo);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5 && fields >> field; ++i)
            if (i == 4)
                out.push_back(unescape_mount_field(field));
    }
    return out;
}

std::optional<std::string> workspace_refusal(const std::string& workspace, const WorkspaceGuardPaths& paths) {
    if (workspace.empty())
        return "no workspace is set";
    if (!fs::isabs(workspace))
        return "it is not an absolute path";
    const std::vector<std::string> mounts = read_mount_points(paths.mountinfo);
    const std::string plain = fs::normpath(workspace);
    if (auto reason = refusal_of(plain, paths, mounts))
        return reason;
    struct stat st {};
    if (::lstat(workspace.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return "it is a symbolic link";
    const std::string real = fs::realpath(workspace);
    if (real != plain)
        if (auto reason = refusal_of(real, paths, mounts))
            return *reason + " (" + plain + " leads to " + real + ")";
    return std::nullopt;
}

std::optional<std::string> workspace_leftover(const std::string& workspace) {
    struct stat st {};
    if (::lstat(workspace.c_str(), &st) != 0)
        return std::nullopt;
    if (!S_ISDIR(st.st_mode))
        return "the workspace " + workspace + " is still there after its removal";
    std::vector<std::string> names = fs::listdir(workspace);
    if (names.empty())
        return std::nullopt;
    std::sort(names.begin(), names.end());
    return "the workspace " + workspace + " still holds " + fs::join(workspace, names.front()) + " after its removal";
}

void remove_workspace(const std::string& workspace, const WorkspaceGuardPaths& paths) {
    if (const auto reason = workspace_refusal(workspace, paths)) {
        const std::string message = "the workspace " + workspace + " is refused, " + *reason + "; nothing is removed";
        log().error(message);
        throw WorkspaceError(message);
    }
    if (!fs::lexists(workspace))
        return;
    common::CommandExecutor::run_single_cmd({"rm", "-rf", "--one-file-system", "--", workspace});
    if (const auto leftover = workspace_leftover(workspace)) {
        log().error(*leftover);
        throw WorkspaceError(*leftover);
    }
}

}  // namespace vx::upgrade
