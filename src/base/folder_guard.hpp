// The guard of every step that empties or removes a folder named in a setting (the backup store of
// both upgrade commands, the pre-upgrade workspace): the folder is taken at its real path (links
// resolved, ".." and "//" folded) and held against what the host keeps: the root, the folders the
// backup saves, the tool's own folders, the users' folders, every path an installed package owns
// and the mount table. hold() opens the folder and judges it under every name the host shows it
// by (a bind mount of / is the root); what is then removed goes through its descriptor
// (base/folder_remover.hpp).
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.hpp"
#include "base/folder_remover.hpp"

namespace vx::base::guard {

// The trees of the running system: a guarded folder may be none of them and lie in none.
inline constexpr std::array<std::string_view, 7> SYSTEM_TREES{"/usr", "/etc", "/boot", "/run", "/proc", "/sys", "/dev"};
// The tool's own folders: its settings, its homes and its logs.
inline constexpr std::array<std::string_view, 7> TOOL_FOLDERS{
    "/etc/pev", "/etc/kiv", "/opt/pev", "/opt/kiv", "/usr/lib/Velantrimox-upgrade", "/var/log/Velantrimox-upgrade",
    "/var/log"};
// The folders that hold the users' data.
inline constexpr std::array<std::string_view, 4> USER_FOLDERS{"/home", "/root", "/srv", "/var"};
// The folders below which the solver programs (the file conflict check) accept paths.
inline constexpr std::array<std::string_view, 4> SOLVER_WORK_ROOTS{"/opt/Velantrimox", "/opt/Velantrimox-upgrade",
                                                                   "/opt/Velantrimox-client", "/root"};
// SOLVER_WORK_ROOTS as this host lays them out, for every rule that holds a real path against them:
// each as written and, where it leads elsewhere (an /opt that is a link to /data/opt), also at its
// real path, unless that is "/" (a link to the root makes no folder the tool's own).
std::vector<std::string> solver_work_roots();

// Paths that the installed packages own, as their databases list them.
class OwnedPaths {
  public:
    explicit OwnedPaths(std::vector<std::string> paths);

    // This host's, read on the first call and kept for the process: the files of every rpm
    // package (one `rpm -qa` query, when /var/lib/rpm holds a database) and of every dpkg package
    // (the file lists in /var/lib/dpkg/info). std::runtime_error when a database is there and
    // cannot be read: no answer is never taken for "nothing owned".
    static const OwnedPaths& host();

    // An owned path that is `folder` or lies inside it (the first in sorted order), or nothing.
    std::optional<std::string> within(std::string_view folder) const;

  private:
    std::vector<std::string> paths_;  // normalised, sorted, each once
};

struct Rules {
    // The folders the backup saves: the guarded folder may be none of them, hold none and lie
    // inside none, except inside one of `excluded_folders` (which the backup never walks).
    std::vector<std::string> backup_folders;
    std::vector<std::string> excluded_folders;
    // Paths owned by packages; nullptr for OwnedPaths::host().
    const OwnedPaths* owned = nullptr;
    std::string mountinfo = "/proc/self/mountinfo";
    // Mount points strictly inside the folder that belong to it (the file systems that a
    // double-region layout mounts below its second root): held as part of the folder rather than
    // refused. Every other mount point inside it still refuses it.
    std::vector<std::string> own_mounts;
};

// Why the folder at the real path `real` may not be emptied or removed, as the clause that follows
// "which" ("lies inside the backup folder /usr"), or nothing. Checked in this order: the root;
// each backup folder (links in its setting resolved); SYSTEM_TREES; each of TOOL_FOLDERS and USER_FOLDERS that
// it is or holds; a path an installed package owns that it is or holds; a mount point it holds
// other than its own_mounts (from the mount table, so that an overlay's plain files never count as
// mounts). A package
// database or mount table that cannot be read is a refusal too.
std::optional<std::string> refusal(const std::string& real, const Rules& rules);

// The one line of a refusal: "<setting> = <value> in <file> resolves to <real>, which <rule>;
// nothing is removed".
std::string refusal_line(std::string_view setting, std::string_view value, std::string_view file, std::string_view real,
                         std::string_view rule);

// A folder held open by the guard (O_DIRECTORY|O_NOFOLLOW): its real path, its device and inode,
// and the descriptor that every removal below it goes through.
class HeldFolder {
  public:
    HeldFolder(int fd, std::string path, remover::FileId id) : fd_(fd), path_(std::move(path)), id_(id) {}

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    const remover::FileId& id() const { return id_; }
    // Empties the folder through its descriptor (remover::empty_folder; a lost+found at its top
    // stays, emptied, and the regular file `kept` below it, when given, with its folders):
    // nothing, or the first failure.
    std::optional<std::string> empty(std::string_view kept = {}) const {
        return remover::empty_folder(fd_.get(), path_, true, kept);
    }
    // Whether `path` still names this folder itself (not a link to it), by device and inode: what
    // is done by path after an emptying (a copy into the store) is refused when it does not.
    bool named_by(const std::string& path) const;

  private:
    Fd fd_;
    std::string path_;
    remover::FileId id_;
};

// The clause of a refusal of one name of a folder ("is the root folder"), or nothing.
using Judge = std::function<std::optional<std::string>(const std::string& path)>;

// A held folder, or why the guard refused it (the clause that follows "which").
struct Holding {
    std::optional<HeldFolder> folder;
    std::string refusal;
};

// Opens the folder at the real path `real` (O_DIRECTORY|O_NOFOLLOW), checks that the path still
// names what was opened (device and inode), then judges it under every name the host shows it by:
// `real` itself; every other place where the mount table shows the same folder of the same file
// system (a mount of its device whose root holds the folder's source: a bind mount of / or of any
// folder, or the file system mounted twice); every folder of `watched`, and every folder above
// one, that is the same directory by device and inode; and, when the file system it lies on is
// made of folders that its options name (an overlay: layers_of in base/mount_points.hpp), the
// folder at the same place in each layer (upper layers first), by the real path that the layer's
// name leads to (place_of), judged in turn under every name the host shows it by. The first
// refusal wins; for a name other than `real` the clause says how it was reached ("is the root
// folder (<real> shows / again, through a bind mount or a second mount of its file system: name
// a folder of its own)", "... (<real> is / through the upper layer / of the file system mounted
// at ...: ...)", hops joined by ", and "). A folder that cannot be opened, a mount table that
// cannot be read, and a layer that can not be judged refuse too: one whose name is no absolute
// path, leads to no folder here (removed or moved since, or named outside this root, as by an
// overlay made outside a chroot) or passes through a link (which may lead elsewhere now than when
// the overlay was mounted); on the root file system itself (the one "/" lies on, wherever it is
// mounted) such layers are passed over, since its layers often lie in a view this one does not
// share (a container's, a sandbox's).
Holding hold(const std::string& real, const Judge& judge, const std::vector<std::string>& watched,
             const std::string& mountinfo);
// The same with refusal(·, rules) as the judge, watching "/", SYSTEM_TREES, TOOL_FOLDERS,
// USER_FOLDERS and the backup folders.
Holding hold(const std::string& real, const Rules& rules);

// The clause of a refusal of a folder to be emptied that holds an entry its emptying cannot
// remove (remover::unremovable_entry: immutable or append-only, or unreadable), or nothing.
std::optional<std::string> unremovable_refusal(const HeldFolder& folder);

// Whether the folder holds any entry but an empty lost+found; a missing folder holds none.
bool holds_entries(const std::string& folder);
bool holds_entries(const HeldFolder& folder);

// Whether the store folder holds a backup made by this tool into it: the copy of the tool's
// configuration file `conf` (an absolute path, /etc/pev/pev.conf) at the same path inside the
// store, whose [backup] store_path leads to the store. A copy that cannot be read is no backup.
bool holds_backup_of(const std::string& store, std::string_view conf);
// The same read through the held store's descriptor, no link followed; the named store must be the
// held folder by real path and by device and inode.
bool holds_backup_of(const HeldFolder& store, std::string_view conf);

// Puts the copy of `conf` that holds_backup_of looks for into the store (folders 0755, the file
// with the original's mode), before anything else is copied there: an interrupted backup is still
// known as this tool's on the next run. fs::OsError when it cannot be written.
void mark_store(const std::string& store, std::string_view conf);

}  // namespace vx::base::guard
