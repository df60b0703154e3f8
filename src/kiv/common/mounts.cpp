/*
 * Reads the output of the mount and pvs commands to unmount single points or whole trees and to
 * work out which disks carry the system. umount_bind_dir takes one snapshot of the mount table and
 * calls umount for each point it selects; get_protect_device and get_lv_disk reduce a
 * device-mapper name to its volume group and match that against pvs. Nothing is cached between
 * calls.
 */
#include "kiv/common/mounts.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <stdexcept>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/runner.hpp"

namespace vx::kiv {

namespace text = base::text;

namespace {

struct Mount {
    std::string device;
    std::string point;
};

std::vector<Mount> mount_table() {
    std::vector<Mount> mounts;
    for (const std::string& line : text::splitlines(shell_cmd({"mount"}).second)) {
        const std::vector<std::string> fields = text::split(line);
        // A line reads like "/dev/sda1 on /boot type ext4 (rw)", so field 0 is the device and
        // field 2 the mount point.
        if (fields.size() >= 3)
            mounts.push_back({fields[0], fields[2]});
    }
    return mounts;
}

// (physical volume, volume group) of every pvs line that names a device.
std::vector<std::pair<std::string, std::string>> physical_volumes() {
    std::vector<std::pair<std::string, std::string>> pvs;
    for (const std::string& line : text::splitlines(shell_cmd({"pvs"}).second)) {
        const std::vector<std::string> fields = text::split(line);
        // The test for "/dev/" also drops the column headings that pvs prints first.
        if (fields.size() >= 2 && text::startswith(fields[0], "/dev/"))
            pvs.emplace_back(fields[0], fields[1]);
    }
    return pvs;
}

// The volume group of a device-mapper name "VG-LV", where a "-" of either name is doubled.
std::string volume_group_of(const std::string& device) {
    const std::string name = base::fs::basename(device);
    std::string group;
    // For "my--vg-root" the doubled dash adds one "-" and skips a character, and the single dash
    // ends the loop, which leaves "my-vg".
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '-') {
            group += name[i];
        } else if (i + 1 < name.size() && name[i + 1] == '-') {
            group += '-';
            ++i;
        } else {
            break;
        }
    }
    return group;
}

void add_with_disk(std::set<std::string>& devices, const std::string& device) {
    devices.insert(device);
    if (const std::string disk = whole_disk(device); !disk.empty())
        devices.insert(disk);
}

bool mounted(const std::string& point) {
    for (const Mount& m : mount_table())
        if (m.point == point)
            return true;
    return false;
}

}  // namespace

std::string whole_disk(const std::string& device, const std::string& sys) {
    const std::string name = base::fs::basename(base::fs::realpath(device));
    const std::string block = sys + "/class/block/" + name;
    // Only partitions have a "partition" attribute in sysfs. The class entry is a link to a
    // directory that lies inside that of its disk, so a resolved path ending in block/sda/sda1
    // gives /dev/sda.
    if (name.empty() || !base::fs::exists(block + "/partition"))
        return "";
    return "/dev/" + base::fs::basename(base::fs::dirname(base::fs::realpath(block)));
}

bool umount(const std::string& mnt, bool lazy, int maxretry, double retrysleep, bool remove_dir_after) {
    Command cmd{"umount"};
    if (lazy)
        cmd.push_back("-l");
    cmd.push_back(mnt);
    int failures = 0;
    // With maxretry 3, the first and second failures warn and pause, and the third returns false
    // at once. A limit of 0 or 1 still makes one attempt.
    while (shell_cmd(cmd).first != 0) {
        ++failures;
        if (failures >= maxretry)
            return false;
        log().warning("failed to unmount %s. retrying (%d/%d)...", mnt, failures, maxretry);
        // Lists the processes that use the mount and ends none of them; its result does not affect
        // the retry.
        shell_cmd({"fuser", "-vm", mnt});
        std::this_thread::sleep_for(std::chrono::duration<double>(retrysleep));
    }
    if (remove_dir_after) {
        // rmdir refuses a folder that is not empty, so leftover content leads to the exception and
        // is not deleted.
        if (::rmdir(mnt.c_str()) != 0)
            throw base::fs::OsError(errno, mnt);
        log().debug("remove tmp mountdir %s", mnt);
    }
    return true;
}

bool umount_bind_dir(std::vector<std::string>& mounted_list) {
    const std::vector<Mount> mounts = mount_table();
    const std::size_t given = mounted_list.size();
    for (const Mount& m : mounts) {
        if (std::find(mounted_list.begin(), mounted_list.end(), m.point) != mounted_list.end())
            continue;
        // Only the caller's entries are used as prefixes, since whatever lies below an added point
        // also lies below the entry that brought it in. The added slash lets "/mnt/a" match
        // "/mnt/a/proc" but not "/mnt/ab".
        for (std::size_t i = 0; i < given; ++i) {
            const std::string& entry = mounted_list[i];
            const std::string parent = entry == "/" ? entry : entry + "/";
            if (text::startswith(m.point, parent)) {
                // This may reallocate the list and leave the reference entry dangling, so the loop
                // must end right after it.
                mounted_list.push_back(m.point);
                break;
            }
        }
    }
    std::vector<std::string> order = mounted_list;
    // A path sorts before the longer paths that begin with it, so walking backwards unmounts
    // "/mnt/a/proc" before "/mnt/a". Sorting a copy leaves the caller's order alone.
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    bool all = true;
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (!umount(*it) && mounted(*it))
            all = false;
    return all;
}

std::string get_lv_disk(const std::string& device) {
    if (!base::fs::exists("/usr/sbin/pvs"))
        return "";
    const std::string group = volume_group_of(device);
    for (const auto& [pv, vg] : physical_volumes())
        if (vg == group)
            return pv;
    return "";
}

std::set<std::string> get_protect_device() {
    std::set<std::string> devices;
    std::vector<std::pair<std::string, std::string>> pvs;
    bool pvs_read = false;
    for (const Mount& m : mount_table()) {
        if (m.point != "/" && !text::startswith(m.point, "/boot"))
            continue;
        if (!text::startswith(m.device, "/dev/mapper/")) {
            add_with_disk(devices, m.device);
            continue;
        }
        // pvs is run at most once per call, and only when a protected mount point lies on a
        // device-mapper device.
        if (!pvs_read) {
            if (base::fs::exists("/usr/sbin/pvs"))
                pvs = physical_volumes();
            pvs_read = true;
        }
        const std::string group = volume_group_of(m.device);
        for (const auto& [pv, vg] : pvs)
            if (vg == group)
                add_with_disk(devices, pv);
    }
    return devices;
}

std::string plus_size(const std::string& start, long long increment) {
    // "512MB" with an increment of 100 gives "612MB". A start shorter than two characters leaves
    // nothing to parse and ends in the exception.
    const std::string number = start.size() >= 2 ? start.substr(0, start.size() - 2) : std::string();
    const std::string digits = text::strip(number);
    long long value = 0;
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    // from_chars does not accept a leading plus sign, so it is skipped by hand.
    if (!digits.empty() && *first == '+')
        ++first;
    const auto [end, ec] = std::from_chars(first, last, value);
    // Requiring the parse to reach the end rejects partly numeric text: "1.5MB" leaves "1.5", and
    // parsing stops at the point.
    if (digits.empty() || ec != std::errc() || end != last)
        throw std::invalid_argument("invalid literal for int() with base 10: " + text::repr(number));
    return std::to_string(value + increment) + "MB";
}

}  // namespace vx::kiv
