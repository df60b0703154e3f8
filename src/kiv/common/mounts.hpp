// Mounts and block devices: an unmount with retries, the teardown of a bind-mount tree, the
// devices the partitioning must never touch, and partition boundaries in megabytes.
#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vx::kiv {

// umount [-l] MNT, up to `maxretry` attempts; after each failed one but the last the warning
// "failed to unmount %s. retrying (%d/%d)...", fuser -vm MNT and a pause of `retrysleep`
// seconds. With `remove_dir_after` the then empty folder is removed after a success
// (base::fs::OsError when that fails). True when unmounted.
bool umount(const std::string& mnt, bool lazy = false, int maxretry = 3, double retrysleep = 1.0,
            bool remove_dir_after = false);

// Unmounts each entry E of `mounted_list` and every mount point of the mount table that lies
// below E + "/" (whole path components), each once, deepest first; the list is extended by the
// mount points found. True when none of them stays mounted.
bool umount_bind_dir(std::vector<std::string>& mounted_list);

// The devices that hold "/" and every mount point beginning with "/boot", with the whole disks
// they lie on; for a logical volume (/dev/mapper/VG-LV) every physical volume of its group that
// pvs lists, and their whole disks. Whole disks are read from /sys/class/block.
std::set<std::string> get_protect_device();

// The whole disk ("/dev/sda") that the partition `device` ("/dev/sda1", a link to it, ...) lies
// on, as the sysfs mounted at `sys` tells; "" for a device that is no partition or unknown.
std::string whole_disk(const std::string& device, const std::string& sys = "/sys");

// The first physical volume that pvs lists for the volume group of the /dev/mapper path
// `device` ("--" in the name reads as "-"), or "" (also without /usr/sbin/pvs).
std::string get_lv_disk(const std::string& device);

// "<start's number + increment>MB"; the last two characters of `start` are dropped unread.
// std::invalid_argument when the rest is no decimal number.
std::string plus_size(const std::string& start, long long increment);

}  // namespace vx::kiv
