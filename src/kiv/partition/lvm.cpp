// LVM volumes: physical volumes on the planned devices, one group per vgcreate over all its
// physical volumes, and logical volumes sized as whole percentages of their group.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/runner.hpp"
#include "kiv/partition/plan.hpp"

namespace vx::kiv::partition {

namespace {

// Starts `cmd` in "/" and waits for it; true on status 0.
bool run_waited(const Command& cmd) {
    return excute_program(cmd, "/").wait().status == 0;
}

// MiB per unit letter of vgs sizes.
std::optional<double> unit_factor(char unit) {
    switch (unit) {
        case 'k':
        case 'K':
            return 1.0 / 1024.0;
        case 'm':
        case 'M':
            return 1.0;
        case 'g':
        case 'G':
            return 1024.0;
        case 't':
        case 'T':
            return 1024.0 * 1024.0;
        case 'p':
        case 'P':
            return 1024.0 * 1024.0 * 1024.0;
        default:
            return std::nullopt;
    }
}

std::optional<double> read_decimal(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

// The whole percentage of `size` MiB in a group of `vg_size` MiB, an exact half going to the
// even neighbour.
long long share_of(long long size, double vg_size) {
    return static_cast<long long>(std::nearbyint(static_cast<double>(size) / vg_size * 100.0));
}

struct PlannedVolume {
    const VolumeEntry* entry;
    std::string vgname;
    std::string percentage;
};

}  // namespace

std::string mapper_path(std::string_view vgname, std::string_view lvname) {
    return "/dev/mapper/" + base::text::replace(vgname, "-", "--") + "-" + base::text::replace(lvname, "-", "--");
}

VgSizes parse_vg_sizes(const std::string& vgs_output) {
    VgSizes sizes;
    const std::vector<std::string> lines = base::text::splitlines(vgs_output);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> fields = base::text::split_whitespace(lines[i]);
        if (fields.size() < 2)
            continue;
        std::string_view size = fields[fields.size() - 2];
        if (size.empty())
            continue;
        const auto factor = unit_factor(size.back());
        size.remove_suffix(1);
        if (!size.empty() && size.front() == '<')
            size.remove_prefix(1);
        const auto number = read_decimal(size);
        if (factor && number)
            sizes.insert_or_assign(fields.front(), *number * *factor);
    }
    return sizes;
}

VgSizes Partition::get_vg_size() {
    return parse_vg_sizes(shell_cmd({"vgs"}).second);
}

bool Partition::do_pv() {
    if (pv_data.empty()) {
        log().info("can not found pv data, skip.");
        return true;
    }
    log().info("start to handle pv disk.");
    if (!base::fs::exists(sbin_dir + "/pvcreate")) {
        log().error("can not found pvcreate command.");
        return false;
    }
    for (const auto& [device, entry] : pv_data) {
        if (!run_waited({"pvcreate", device, "-y", "-ff"})) {
            log().error("can not create pv partition.");
            return false;
        }
        log().info("physical volume %s is made.", device);
    }
    return true;
}

bool Partition::do_vg() {
    // Each group once, in the order in which the physical volumes name it, with the devices of
    // all its physical volumes in the order of their part lines.
    std::vector<std::string> groups;
    base::OrderedMap<std::vector<std::string>> devices;
    for (const auto& [pvname, list] : vg_data) {
        for (const GroupEntry& group : list) {
            if (!devices.contains(group.vgname())) {
                groups.push_back(group.vgname());
                devices.insert_or_assign(group.vgname(), {});
            }
            std::vector<std::string>& members = devices.at(group.vgname());
            for (const auto& [device, pv] : pv_data) {
                if (pv.pvname() == pvname && std::find(members.begin(), members.end(), device) == members.end())
                    members.push_back(device);
            }
        }
    }
    if (groups.empty()) {
        if (!pv_data.empty()) {
            log().error("can not found volgroup config, but you configured pv data.");
            return false;
        }
        return true;
    }
    log().info("start to handle vg disk");
    if (!base::fs::exists(sbin_dir + "/vgcreate")) {
        log().error("can not found vgcreate command.");
        return false;
    }
    for (const std::string& vgname : groups) {
        Command cmd{"vgcreate", vgname};
        const std::vector<std::string>& members = devices.at(vgname);
        cmd.insert(cmd.end(), members.begin(), members.end());
        if (!run_waited(cmd)) {
            log().error("can not create vg partition.");
            return false;
        }
        log().info("volume group %s is made on %s.", vgname, base::text::join(", ", members));
    }
    return true;
}

bool Partition::do_lv() {
    bool any = false;
    for (const auto& [vgname, list] : lv_data)
        any = any || !list.empty();
    if (!any) {
        if (!vg_data.empty()) {
            log().error("can not found logvol config, but you configured vg data.");
            return false;
        }
        return true;
    }
    log().info("start to handle lv disk");
    if (!base::fs::exists(sbin_dir + "/vgs")) {
        log().error("can not found vgs command.");
        return false;
    }
    const VgSizes vg_size_dict = get_vg_size();
    // Every share is worked out and checked before the first volume is made, so that a plan the
    // groups cannot hold leaves no half layout behind.
    std::vector<PlannedVolume> planned;
    for (const auto& [vgname, list] : lv_data) {
        if (list.empty())
            continue;
        const double* vg_size = vg_size_dict.find(vgname);
        if (vg_size == nullptr) {
            log().error("can not found the size of vg %s.", vgname);
            return false;
        }
        if (*vg_size == 0) {
            log().error("vg_size is 0");
            return false;
        }
        long long total = 0;
        for (const VolumeEntry& volume : list) {
            const auto size = parse_size(volume.size());
            const long long share = size ? share_of(*size, *vg_size) : 0;
            if (share <= 0) {
                log().error("lv %s of %s MiB rounds to 0%% of vg %s.", volume.lvname(), volume.size(), vgname);
                return false;
            }
            total += share;
            planned.push_back({&volume, vgname, std::to_string(share) + "%VG"});
        }
        if (total > 100) {
            log().error("the lvs of vg %s ask for %s of it, more than all.", vgname, std::to_string(total) + "%");
            return false;
        }
    }
    for (const PlannedVolume& volume : planned) {
        const VolumeEntry& entry = *volume.entry;
        if (!run_waited({"lvcreate", "-l", volume.percentage, "-n", entry.lvname(), volume.vgname, "-W", "n"})) {
            log().error("lv command error");
            return false;
        }
        const std::string device = mapper_path(volume.vgname, entry.lvname());
        if (shell_cmd({"mkfs." + entry.fstype(), "-F", device}).first != 0) {
            log().error("can not create lv partition.");
            return false;
        }
        mount_data.insert_or_assign(
            device, MountEntry({entry.mount_point(), entry.fstype(), entry.options(), entry.dump(), entry.ps()}));
        log().info("logical volume %s is made.", device);
    }
    return true;
}

}  // namespace vx::kiv::partition
