// The pre-upgrade workspace is removed whole and made again on every run. Before anything is
// removed the workspace is held against the folders of the running system: a refused workspace is
// named in an error and left untouched. After the removal the workspace must be gone or an empty
// folder (a mount point stays as such); anything left ends the stage, named.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/folder_guard.hpp"

namespace vx::upgrade {

// A workspace that may not be removed, or whose removal left something behind. what() names it.
class WorkspaceError : public std::runtime_error {
  public:
    explicit WorkspaceError(const std::string& message) : std::runtime_error(message) {}
};

// What the guard holds the workspace against.
struct WorkspaceGuardPaths {
    // The backup store folder; empty when none is configured.
    std::string store_path;
    // The mount table of the process (/proc/self/mountinfo layout).
    std::string mountinfo = "/proc/self/mountinfo";
    // The paths installed packages own; nullptr for the host's (base::guard::OwnedPaths::host()).
    const base::guard::OwnedPaths* owned = nullptr;
    // The configuration the workspace was read from, named when none is set; empty: not named.
    std::string pev_conf{};
};

// Folders that the workspace may neither be nor lie above: "/" aside, the default backup and
// forbidden store folders, /proc, /sys, /dev, /tmp, /home, /root, /opt/pev, /etc/pev, /tools.
const std::vector<std::string>& workspace_system_folders();
// Folders that the workspace may not lie below: /usr, /etc, /boot, /proc, /sys, /dev, /run, /opt/pev.
const std::vector<std::string>& workspace_system_trees();

// The mount points of `mountinfo` (its fifth field, octal escapes decoded), in table order.
// Throws base::fs::OsError when it cannot be read.
std::vector<std::string> read_mount_points(const std::string& mountinfo);

// Why `workspace` may not be removed, or nothing when it may: empty, not absolute, "/", at or above
// a system folder, below a system tree, at, above or in the store, a symbolic link, above a mount
// point, or refused by the folder guard (base::guard::refusal without backup folders: the tool's
// and the users' folders, package-owned paths). The normalised path and the path with its links
// resolved are both held against the folders.
std::optional<std::string> workspace_refusal(const std::string& workspace, const WorkspaceGuardPaths& paths);

// Why what is at `workspace` after its removal fails the stage, or nothing when it is absent or an
// empty folder.
std::optional<std::string> workspace_leftover(const std::string& workspace);

// Why a workspace cannot hold the new tree for the switch at boot: where it lies (" (the one
// mounted at M)[, through the link L -> T]") and `instead`, the folder to name in its place ("a
// folder on the root's file system, such as ...").
struct OtherFileSystem {
    std::string where;
    std::string instead;
    // For a folder of the root's own file system that a bind (or a second mount of it) shows: the
    // whole reason, "lies at or below the bind mount P (it shows R of the root's file system): ...".
    std::string bind = {};
    // `bind` when set, else "lies on another file system than the root<where>: the switch at boot
    // takes ...".
    std::string why() const;
};

// OtherFileSystem of `workspace` (the nearest folder of its real path that exists) when that lies
// on another device than "/", or, on the root's device, when the mount that shows it is not the
// root's own (by the mount table's root field: a bind of a folder of the root's file system, from
// the fstab or made at run time), `instead` then the real folder as the root shows it; or
// nothing.
std::optional<OtherFileSystem> workspace_file_system_refusal(const std::string& workspace);

// Why this host's layout leaves pre-upgrade no workspace at all, as one line, or nothing: every
// one of base::guard::SOLVER_WORK_ROOTS leads onto another file system than the root (an /opt
// linked or mounted apart, and /root a file system of its own), each named with its mount and link.
std::optional<std::string> workspace_roots_refusal();

// Why the pre-upgrade refuses the workspace before it starts, as one line ("the workspace W is
// refused, workspace = W in <pev_conf> resolves to R, which lies outside ..."), or nothing when its
// real path lies in one of base::guard::SOLVER_WORK_ROOTS, where the file conflict check of the
// download works, on the root's own file system (the nearest folder of it that exists), from which
// alone the switch at boot takes the new tree: one on another file system (/root or /opt a file
// system of its own) is named with its mount point and a folder of the tool's that works.
std::optional<std::string> workspace_location_refusal(const std::string& workspace, const std::string& pev_conf);

// The workspace removed: refused (ERROR line, WorkspaceError, nothing touched) as above, and when
// something is there that is no workspace of this stage (no folder, or a folder that holds files
// but no pev-upgrade folder), and when the folder held open is refused under another name the
// host shows it by (base::guard::hold: a bind mount of / is the root); else, when anything is
// there, its completion record (base/tree_record.hpp) is removed and flushed first, then it is
// emptied through its descriptor without crossing to another mount or following a
// link, and removed when empty (a mount point stays), then WorkspaceError after an ERROR line
// when something is left.
void remove_workspace(const std::string& workspace, const WorkspaceGuardPaths& paths);

}  // namespace vx::upgrade
