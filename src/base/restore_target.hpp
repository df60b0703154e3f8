// What a restore's two folders are, judged by what they are rather than by how they are spelled:
// by device and inode, and by the mount table, so that a link, a bind mount or a second mount of
// a file system never hides the running system or the store behind another name.
#pragma once

#include <optional>
#include <string>

namespace vx::base::restore_target {

// Why a restore of the backup store `store` onto the root `root` (both existing folders, named
// as the caller was given them) is refused; nothing when the two may take it. Refused are:
// - a root that is the running system's root seen in any way: "/" itself, the same folder by
//   device and inode, or a mount that shows the running root's folder of its file system or one
//   above it (its own device mounted again);
// - a root on a file system made of folders of others (an overlay: base::layers_of) other than the
//   running root's own file system (by device), whose upper or lower layer this system does not show (an overlay made
//   outside a chroot), is the running root seen in any way, or is a layer of the running root's
//   own file system too: writes through such a root would change the running system;
// - a root that is a folder the running system keeps, as the running system shows it: one of the
//   guard's system trees (/usr, /etc, /boot, /run, ...) or a folder in one on that tree's own file
//   system, or one of the tool's or the users' folders (/var, /home, /srv, ...) itself, unless
//   a disk the running system's fstab (`fstab`) does not place there is mounted on it (the SUSE
//   initramfs mounts the system disk at /root);
// - a root that is the store or lies inside it, by path, by device and inode, or by the folder
//   of the file system that the mount table shows there;
// - a store that lies on the root's file system under another name (a bind mount or a second
//   mount of it) rather than below the root's own path: the restore could not keep it out of
//   what it deletes. A store below the root by path is fine: the restore leaves it out;
// - a store whose place inside the root the mount table cannot show: one on the root's file
//   system while a mount of the table holds the one and none holds the other (a folder of the file
//   system mounted outside this system's view, as inside a chroot; where none holds either, their
//   paths tell); or one that no mount holds while a mount below the root shows a folder of its
//   file system.
// A mount table that cannot be read refuses too. The texts end with "nothing is restored".
std::optional<std::string> refusal(const std::string& root, const std::string& store,
                                   const std::string& mountinfo = "/proc/self/mountinfo",
                                   const std::string& fstab = "/etc/fstab");

}  // namespace vx::base::restore_target
