// Whether a backup store is root's alone. A backup saves the host into its store and every restore
// puts the store back onto a system disk, so a store that another user can change is a way to root:
// that user could swap the saved /etc for one with root's password emptied, or plant the
// completion record of a backup that never finished. The rule is that of sshd's StrictModes: the
// store folder, its completion record (.backup-complete) and the backup marks inside it
// (etc/pev/pev.conf, etc/kiv/kiv.conf, and the folders on the way to them), and every folder
// above the store up to /, must belong to root, and none may be writable by its group or by other
// users. A folder above the store (or above a mark) that others may write is still fine when its
// sticky bit is set, as on /tmp, and the next entry belongs to root: others can neither rename
// nor remove root's entries there. sshd itself refuses such a folder. (A process that does not run
// as root trusts its own user's entries as root's, as sshd trusts the user's.)
// A store is trusted only as far as what backs it: a file system on a loop device is the image
// file behind it, which its owner can change offline (debugfs) while the store's own folders stay
// root's. So every image file behind a loop device that the store's file system stands on (the
// device itself, the disk of a partition, what a mapped device is made of), and every folder
// above it, is judged as the store is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vx::base::store_owner {

// Why the store at `store` (any spelling: its real path is judged) is not root's alone, as one
// line ending in "; nothing was changed", or nothing when it is. A record or mark that is absent
// is fine (whether a backup finished is the record's own check). The line names the entry, its
// owner (name and uid) and mode in octal, why it matters and the fix, for example:
//   "the store folder /bk is writable by its group and by other users (owner root, uid 0, mode
//   0777): another user could change the backup in it, and a restore would put that onto the
//   system; make it root's and writable by root alone (chown root:root /bk; chmod go-w /bk), or
//   name another store; nothing was changed"
// An image behind the store's file system is named with its loop device, for example:
//   "the image /home/alice/disk.img of the loop device /dev/loop3 that holds the store /backup is
//   owned by alice, uid 1000, mode 0644: another user could ... (chown root:root
//   /home/alice/disk.img; chmod go-w /home/alice/disk.img), or name another store; nothing was
//   changed"
// An entry that cannot be examined (a store that is missing, a folder that cannot be read, an
// image that is no longer where its loop device says) is refused with its error. Reads only;
// changes nothing.
std::optional<std::string> refusal(const std::string& store);

// Where refusal() learns what backs a file system: the sysfs root (its dev/block/MAJOR:MINOR and
// class/block/NAME folders) and the mount table.
struct Sources {
    std::string sysfs = "/sys";
    std::string mountinfo = "/proc/self/mountinfo";
};
std::optional<std::string> refusal(const std::string& store, const Sources& sources);

// The same rule for a new system tree that the next boot makes the root (the workspace, the new
// root of --chroot install; `what` names it so): why the tree at `tree` (its real path is judged),
// a folder above it or its completion record (base/tree_record.hpp) is not root's alone, or
// nothing when all are. A record that is absent is fine (whether pre-upgrade finished is the
// record's own check), so a tree can be judged before its record is written. The record must be a regular file of one
// name: a hard link is as much the other name's. The line names the entry, its owner and mode, and the fix:
//   "the folder /opt/Velantrimox-upgrade above the workspace /opt/Velantrimox-upgrade/workspace is
//   writable by its group and other users (owner root, uid 0, mode 0777): another user could have
//   changed the new system in it, and the switch would make that the next root; make it root's and
//   writable by root alone (chown root:root /opt/Velantrimox-upgrade; chmod go-w
//   /opt/Velantrimox-upgrade)"
//   "the completion record W/.pre-upgrade-complete of the workspace W has 2 links (owner root, uid
//   0, mode 0600): another user could ..."
// An ACL that gives a user or group write shows in the group bits of the mode (its mask), and is
// refused as a group's write. Reads only.
std::optional<std::string> tree_refusal(std::string_view what, const std::string& tree);

}  // namespace vx::base::store_owner
