// The swap files of a host, which its backup keeps in the store with no holes: the kernel takes no
// swap file with a hole, a restore writes back what the store holds, and the room a restore
// judges is what the store's copy takes.
#pragma once

#include <string>
#include <vector>

namespace vx::common {

// The swap files the host names, each once: the file entries of the kernel's list `proc_swaps`
// (those in use now), then the swap entries of `fstab` whose source is an absolute path outside
// /dev; their octal escapes (\040) decoded. Unreadable files give nothing. An fstab name is
// given as the path of the file itself, every link on its way (the name a link, or a folder on
// its way) followed inside `root` and never out of it (base::fs::resolve_below): the path the
// backup saves the file under. An fstab entry whose file below `root` has holes is left out: no
// kernel takes it as swap, and its copy keeps the holes the host's has, as the backup's room
// check counted it.
std::vector<std::string> host_swap_files(const std::string& fstab = "/etc/fstab",
                                         const std::string& proc_swaps = "/proc/swaps", const std::string& root = "/");

// Fills the holes of the store's copies of `files` (absolute host paths, saved below the store
// held at `store_fd` under the same path) with zeros, each copy's times kept: a copy that is
// absent (not saved) is left. The copies that could not be filled, as "PATH: REASON": one that
// cannot be opened (a read-only store, no access, a copy that lies through a link in the store,
// which is not followed) or written (the rest are filled).
std::vector<std::string> fill_swap_copies(int store_fd, const std::vector<std::string>& files);

}  // namespace vx::common
