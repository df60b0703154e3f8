// Two host checks: the four key files the upgrade needs (grub.cfg, /etc/fstab, kiv.conf and the
// distribution's release marker), recorded as the topic "key_file" when all are there; and a
// warning for every fstab mount point listed above a mount point that contains it.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

namespace vx::kiv {

// False, nothing written, at the first missing ID, NAME or key file.
bool check_key_file(const std::string& filepath);
// Warns only; always true.
bool check_dir_in_fstab();
// The resolved mount points of /etc/fstab in file order, without "/", swap, none and bind
// mounts of folders.
std::vector<std::string> get_mount_point_lst();
// False for the mount point "/", "swap" or "none", and for a source that is an existing folder.
bool is_info_valid(const std::vector<std::string>& mount_info);
// The nesting warning for each seen mount point that lies inside `dirpath`.
void check_subdir_in_set(const std::string& dirpath, const std::unordered_set<std::string>& visited_set);

}  // namespace vx::kiv
