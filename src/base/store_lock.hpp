// The lock of a backup store for one run: a backup, a restore and every stage that relies on the
// store hold an exclusive flock on the store's own folder until the process ends, so that no
// second run can empty, fill or restore the same store beside them. The stage locks of the tools
// lie on files in the tools' folders (/opt/pev, /opt/kiv), which can be moved aside while a run
// holds them; the store's folder is what both runs would write, so its lock can not be sidestepped
// that way. Locks of both tools on one store exclude each other too.
#pragma once

#include <optional>
#include <string>

namespace vx::base::store_lock {

// Locks the folder at `store` (links followed) for the rest of the process, without waiting. A
// folder this process holds already (by device and inode, also one it locked otherwise, as the
// stage lock locks the tool's folder: a descriptor of this process whose description holds the
// lock, never a pid, which a holder in another pid namespace may share) is fine at once. Nothing when it is
// locked now, or when there is no folder at `store` (nothing to hold yet: what uses the store
// judges that); else the line of the refusal: "the store STORE is in use by another backup or
// restore (it holds the lock of the store's folder, which moving the tools' folders aside does not
// free); nothing was changed: wait for it to end, then run again", or one naming the error.
std::optional<std::string> hold(const std::string& store);

// hold(store), telling a store that another run holds (`in_use`) from one that could not be
// locked for another reason (the line names the error).
struct Refusal {
    std::string line;
    bool in_use = false;
};
std::optional<Refusal> try_hold(const std::string& store);

// The same for the folder open at `folder_fd` (a store the folder guard holds), shown as `store`.
// The descriptor stays the caller's; the lock stays with the process.
std::optional<std::string> hold(int folder_fd, const std::string& store);

// The descriptor whose description holds this process's lock on the folder open at `folder_fd`
// (close-on-exec, open until the process ends), for a child that must keep the store locked as
// long as it runs (process::Options::inherited_fds); -1 when this process holds no lock of its
// own on it (none, or one through a description it did not take here).
int lock_descriptor(int folder_fd);

}  // namespace vx::base::store_lock
