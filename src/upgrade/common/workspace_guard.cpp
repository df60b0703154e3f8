#include "upgrade/common/workspace_guard.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "base/folder_guard.hpp"
#include "base/fs.hpp"
#include "base/mount_points.hpp"
#include "base/text.hpp"
#include "base/tree_record.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/common/utils.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade {

namespace fs = base::fs;

namespace {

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
    base::guard::Rules rules;
    rules.owned = paths.owned;
    rules.mountinfo = paths.mountinfo;
    if (auto rule = base::guard::refusal(path, rules))
        return "it " + *rule;
    return std::nullopt;
}

// Why what is at `workspace` is no workspace of this stage, or nothing: it is missing, an empty
// folder or a folder that holds pev-upgrade.
std::optional<std::string> foreign_content(const std::string& workspace) {
    struct stat st {};
    if (::lstat(workspace.c_str(), &st) != 0)
        return std::nullopt;
    if (!S_ISDIR(st.st_mode))
        return "it is no folder";
    if (!base::guard::holds_entries(workspace) || fs::isdir(fs::join(workspace, "pev-upgrade")))
        return std::nullopt;
    return "it holds files but no pev-upgrade folder of an earlier pre-upgrade: empty it or name another folder";
}

// The device of the nearest folder that exists at or above `path`, or nothing when none can be
// read.
std::optional<dev_t> device_at(std::string path) {
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            return st.st_dev;
        if (path == "/" || path.empty())
            return std::nullopt;
        path = fs::dirname(path);
    }
}

// The first symbolic link on the way of the absolute `path`, as "LINK -> TARGET", or "".
std::string first_link(const std::string& path) {
    std::string prefix;
    for (const std::string& part : base::text::split(path.substr(1), "/")) {
        prefix += "/" + part;
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) != 0)
            return {};
        if (S_ISLNK(st.st_mode)) {
            std::string target(PATH_MAX, '\0');
            const ssize_t n = ::readlink(prefix.c_str(), target.data(), target.size());
            target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            return prefix + " -> " + target;
        }
    }
    return {};
}

constexpr std::string_view SWITCH_TAKES_ROOT_ONLY =
    "the switch at boot takes the new tree only from the root's own file system (it renames its folders into place)";

// `path` (which lies in `folder`) below it, as a path that lies in `place` instead.
std::string moved_below(const std::string& path, const std::string& folder, const std::string& place) {
    const std::string rest = path.substr(folder == "/" ? 0 : folder.size());
    if (rest.empty() || rest == "/")
        return place;
    return place == "/" ? rest : place + rest;
}

// Why the workspace at the real path `real`, on the root's device, can not hold the new tree: the
// mount that shows it is not the root's own but a bind of one of its folders (or a second mount
// of it). With the bind in the fstab the boot mounts it below the root and every rename of the
// switch would cross mounts; made at run time, it is gone at boot. Named with the real folder as
// the root shows it. Nothing when the root's own mount shows it.
std::optional<OtherFileSystem> bind_refusal(const std::string& real) {
    std::vector<base::MountEntry> entries;
    try {
        entries = base::mount_entries();
    } catch (const fs::OsError& e) {
        return OtherFileSystem{{},
                               "a folder that the root's own mount shows",
                               "can not be judged: the mount table can not be read (" + std::string(e.what()) + ")"};
    }
    const base::MountEntry* shown = base::mount_showing(real, entries);
    const base::MountEntry* root = base::mount_showing("/", entries);
    if (shown == nullptr || shown == root)
        return std::nullopt;
    // (the root shown again whole is the root folder, which the guard refuses in its own words)
    if (root != nullptr && shown->root == root->root && real == shown->point)
        return std::nullopt;
    // The folder that the root itself shows there, when it lies where the file conflict check
    // works; else a folder of the tool's that the root's own mount shows.
    std::string instead;
    if (root != nullptr && fs::is_within(shown->root, root->root)) {
        const std::string at = moved_below(moved_below(real, shown->point, shown->root), root->root, root->point);
        const std::vector<std::string> work = base::guard::solver_work_roots();
        if (std::any_of(work.begin(), work.end(), [&](const std::string& r) { return fs::is_within(at, r); }))
            instead = "the real folder " + at;
    }
    for (const char* folder : {"/opt/Velantrimox-upgrade", "/opt/Velantrimox-client", "/root"}) {
        if (!instead.empty())
            break;
        if (base::mount_showing(folder, entries) == root)
            instead = "a folder that the root's own mount shows, such as " + fs::join(folder, "pev-workspace");
    }
    if (instead.empty())
        instead = "a folder that the root's own mount shows";
    return OtherFileSystem{
        " (the bind mount at " + shown->point + ")", instead,
        "lies at or below the bind mount " + shown->point + " (it shows " + shown->root +
            " of the root's file system): the switch at boot takes the new tree only from the root's own mount (with "
            "the bind in the fstab every rename would cross mounts; made at run time, the bind is gone at boot)"};
}

// Why the workspace `plain` (normalised), at the real path `real`, can not hold the new tree although
// the file conflict check works there: it lies on another file system than the root, from which
// alone the switch at boot renames the tree's folders into place. Named with the mount it lies on
// and the link that leads there (an /opt linked onto another file system); `instead` is a folder
// of the tool's on the root's file system (else a folder to make below one of `roots`).
std::optional<OtherFileSystem> file_system_refusal(const std::string& plain, const std::string& real,
                                                   const std::string& roots) {
    const std::optional<dev_t> root = device_at("/");
    const std::optional<dev_t> own = device_at(real);
    if (!root || !own)
        return std::nullopt;
    if (*root == *own)
        return bind_refusal(real);
    std::string point;
    try {
        const std::vector<base::MountEntry> entries = base::mount_entries();
        if (const base::MountEntry* shown = base::mount_showing(real, entries))
            point = " (the one mounted at " + shown->point + ")";
    } catch (const fs::OsError&) {
    }
    if (const std::string link = plain == real ? std::string() : first_link(plain); !link.empty())
        point += ", through the link " + link;
    std::string instead = "a folder on the root's file system; make a folder on it below one of " + roots;
    for (const char* folder : {"/opt/Velantrimox-upgrade", "/opt/Velantrimox-client", "/root"}) {
        if (device_at(folder) == root) {
            instead = "a folder on the root's file system, such as " + fs::join(folder, "pev-workspace");
            break;
        }
    }
    return OtherFileSystem{point, instead};
}

// The tool's folders where the file conflict check works, as the lines list them.
std::string listed_work_roots() {
    std::string roots;
    for (std::string_view root : base::guard::SOLVER_WORK_ROOTS)
        roots += (roots.empty() ? "" : ", ") + std::string(root);
    return "(" + roots + ")";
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
    return base::mount_table(mountinfo);
}

std::string OtherFileSystem::why() const {
    if (!bind.empty())
        return bind;
    return "lies on another file system than the root" + where + ": " + std::string(SWITCH_TAKES_ROOT_ONLY);
}

std::optional<OtherFileSystem> workspace_file_system_refusal(const std::string& workspace) {
    return file_system_refusal(fs::normpath(workspace), fs::realpath(workspace), listed_work_roots());
}

std::optional<std::string> workspace_roots_refusal() {
    std::string apart;
    for (std::string_view root : base::guard::SOLVER_WORK_ROOTS) {
        const std::optional<OtherFileSystem> other = workspace_file_system_refusal(std::string(root));
        if (!other)
            return std::nullopt;
        apart += (apart.empty() ? "" : "; ") + std::string(root) + other->where;
    }
    return "no folder where pre-upgrade can lay its workspace lies on the root's file system: " + apart + "; " +
           std::string(SWITCH_TAKES_ROOT_ONLY) +
           ": make one of these folders a folder on the root's file system (in place of the link or the mount), then "
           "check again; nothing was checked";
}

std::optional<std::string> workspace_location_refusal(const std::string& workspace, const std::string& pev_conf) {
    const std::string real = fs::realpath(workspace);
    const std::vector<std::string> real_roots = base::guard::solver_work_roots();
    const bool within = std::any_of(real_roots.begin(), real_roots.end(),
                                    [&](const std::string& root) { return fs::is_within(real, root); });
    std::optional<std::string> rule;
    if (const std::optional<OtherFileSystem> other = workspace_file_system_refusal(workspace))
        rule = other->why() + "; name " + other->instead;
    if (!within)
        rule = "lies outside the folders where the file conflict check works " + listed_work_roots();
    if (!rule)
        return std::nullopt;
    return "the workspace " + workspace + " is refused, " +
           base::guard::refusal_line("workspace", workspace, pev_conf, real, *rule);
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
    const auto refuse = [&](const std::string& reason) {
        const std::string message =
            "the workspace " + (workspace.empty() ? std::string() : workspace + " ") + "is refused, " + reason +
            (workspace.empty() && !paths.pev_conf.empty() ? ": " + workspace_unset_cause(paths.pev_conf)
                                                          : std::string()) +
            "; nothing is removed";
        log().error(message);
        throw WorkspaceError(message);
    };
    if (const auto reason = workspace_refusal(workspace, paths))
        refuse(*reason);
    if (!fs::lexists(workspace))
        return;
    // Held open and judged again under every name the host shows it by (a bind mount of / is the
    // root), then emptied through its descriptor and removed when empty.
    const std::vector<std::string> mounts = read_mount_points(paths.mountinfo);
    std::vector<std::string> watched{"/"};
    for (const std::vector<std::string>* folders : {&workspace_system_folders(), &workspace_system_trees()})
        watched.insert(watched.end(), folders->begin(), folders->end());
    if (!paths.store_path.empty())
        watched.push_back(fs::realpath(paths.store_path));
    const std::string real = fs::realpath(workspace);
    base::guard::Holding held = base::guard::hold(
        real, [&](const std::string& path) { return refusal_of(path, paths, mounts); }, watched, paths.mountinfo);
    if (!held.folder)
        refuse(held.refusal.starts_with("it ") ? held.refusal : "it " + held.refusal);
    if (const auto reason = foreign_content(workspace))
        refuse(*reason);
    // The tree stops being a whole new system before anything of it goes: a cut from here on
    // leaves a workspace that no upgrade and no switch takes.
    try {
        base::tree_record::remove(held.folder->fd(), workspace);
    } catch (const fs::OsError& e) {
        refuse(std::string("its completion record cannot be removed (") + e.what() + ")");
    }
    if (const std::optional<std::string> failure = held.folder->empty())
        log().error(*failure);
    // A mount point stays as an empty folder.
    ::rmdir(real.c_str());
    if (const auto leftover = workspace_leftover(workspace)) {
        log().error(*leftover);
        throw WorkspaceError(*leftover);
    }
}

}  // namespace vx::upgrade
