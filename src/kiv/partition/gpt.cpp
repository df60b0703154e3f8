// GPT partitions: one new table per disk, each disk's partitions in numeric order from 1MB,
// each partition settled and formatted before the next one.
#include <algorithm>
#include <map>
#include <vector>

#include "kiv/common/logger.hpp"
#include "kiv/common/mounts.hpp"
#include "kiv/common/runner.hpp"
#include "kiv/partition/plan.hpp"

namespace vx::kiv::partition {

bool Partition::do_part() {
    if (part_data.empty()) {
        log().error("can not found part info.");
        return false;
    }
    log().info("start to part normal disk");
    // Disks in the order of their first planned partition; each disk's partitions by number.
    std::vector<std::string> disks;
    std::map<std::string, std::vector<std::pair<long long, std::string>>> by_disk;
    for (const auto& [device, entry] : part_data) {
        const std::string& disk = entry.root_device();
        if (!by_disk.count(disk))
            disks.push_back(disk);
        by_disk[disk].emplace_back(partition_number(device).value_or(0), device);
    }
    std::sort(disks.begin(), disks.end());
    for (const std::string& disk : disks) {
        auto& partitions = by_disk[disk];
        std::sort(partitions.begin(), partitions.end());
        if (shell_cmd({"parted", disk, "-s", "mklabel", "gpt"}).first != 0) {
            log().error("can not make lable %s", partitions.front().second);
            return false;
        }
        std::string start = "1MB";
        for (const auto& [number, device] : partitions) {
            const PartEntry& entry = part_data.at(device);
            const std::string end = plus_size(start, parse_size(entry.size()).value_or(0));
            if (shell_cmd({"parted", disk, "-s", "mkpart", "primary", start, end}).first != 0 ||
                shell_cmd({"udevadm", "settle", "--timeout=300"}).first != 0 ||
                shell_cmd({"mkfs." + entry.fstype(), "-F", device}).first != 0) {
                log().error("can not part normal disk.");
                log().info("the layout got as far as %s: partitions before it are made.", device);
                return false;
            }
            start = end;
            log().info("partition %s is made.", device);
            if (!entry.mount_point().empty())
                mount_data.insert_or_assign(device, MountEntry({entry.mount_point(), entry.fstype(), entry.options(),
                                                                entry.dump(), entry.ps()}));
        }
    }
    return true;
}

}  // namespace vx::kiv::partition
