// The new installation image: mounted on ISO_MOUNT_POINT, its package folder listed by
// /usr/bin/ls, and its architecture, kernel version and interpreter version, with its path,
// appended below the topic "new_iso" of the facts file; then unmounted and its mount point
// removed. Every failure after the mount unmounts and clears too, and so does the clean-up of a
// termination signal.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kiv/check/proc_mount.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/model/args.hpp"

namespace vx::kiv {

// (architecture, kernel version) of the last name in listing order that begins with "kernel"
// and whose text after its first "kernel-" begins with a digit: "x86_64" or "aarch64" when the
// name holds it, else none; the version runs from there to the next "kernel-", cut before
// ".rpm". ("", "") without such a name; names that cannot be cut are passed over.
std::pair<std::optional<std::string>, std::string> kernel_info_of(const std::vector<std::string>& names);

// The text between the first and second "-" of the first name holding "python" whose second
// and fourth characters are "." (python3-3.9.9-7.x86_64.rpm gives 3.9.9); "" without one.
std::string python_version_of(const std::vector<std::string>& names);

// The image path recorded by a double-region run: `iso_path` without the leading whole
// components `store_path` ("/data/a/data/b.iso" under "/data" gives "/a/data/b.iso"); an image
// outside the store keeps its path.
std::string path_below_store(const std::string& iso_path, const std::string& store_path);

// Makes `mount_point` ready: true for an empty or new folder, or one whose earlier mount was
// unmounted and that is empty then. False, nothing touched, for a link, a foreign folder or a
// folder with entries and nothing mounted on it.
bool mount_iso(ProcMount& mounts_data, const std::string& mount_point = std::string(ISO_MOUNT_POINT));

// The facts of the mounted image (topic new_iso, new_arch_info, new_kernel_ver; new_python_ver
// with a line feed of its own).
bool check_new_kernel_info(const std::string& filepath, const std::string& mount_point = std::string(ISO_MOUNT_POINT));
bool check_iso_path_info(const std::string& filepath, const std::string& iso_path);
bool check_new_python_info(const std::string& filepath, const std::string& mount_point = std::string(ISO_MOUNT_POINT));

// The check for args.path (a regular file, links followed, named "*.iso"); with --double_region
// the path is recorded below the store path of `kiv_conf`, whose absence fails the check.
bool collect_new_iso_info(const Args& args, const std::string& filepath,
                          const std::string& mount_point = std::string(ISO_MOUNT_POINT),
                          const std::string& kiv_conf = "");

}  // namespace vx::kiv
