// Clearing the devices of the clearpart lines.
#include <algorithm>
#include <vector>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/prompts.hpp"
#include "kiv/common/runner.hpp"
#include "kiv/partition/plan.hpp"

namespace vx::kiv::partition {

namespace {

// The device itself or one of its partitions (/dev/sdb1 and /dev/sdb for /dev/sdb, never /dev/sdba).
bool lies_on(const std::string& pv, const std::string& device) {
    return pv == device || (parent_disk(pv) == device && pv != parent_disk(pv));
}

// The group of a logical-volume path /dev/<group>/<volume>, "" for any other path.
std::string group_of(const std::string& lv_path) {
    const auto parts = base::text::split(lv_path, "/");
    if (parts.size() != 4 || !parts[0].empty() || parts[1] != "dev")
        return "";
    return parts[2];
}

struct PvLine {
    std::string pv;
    std::string vg;
};

std::vector<PvLine> pvscan_groups(const std::string& output) {
    std::vector<PvLine> out;
    for (const std::string& line : base::text::splitlines(output)) {
        const auto fields = base::text::split_whitespace(line);
        if (fields.size() > 3 && fields[2] == "VG")
            out.push_back({fields[1], fields[3]});
    }
    return out;
}

// Kernel names of the device-mapper maps that hold the block device of the sysfs folder `block`
// (and, at the top, its partitions), the maps stacked on them first.
void holders_of(const std::string& sys, const std::string& block, std::vector<std::string>& out, int depth = 0) {
    if (depth > 16)
        return;
    if (base::fs::exists(block + "/holders")) {
        for (const std::string& holder : base::fs::listdir(block + "/holders")) {
            holders_of(sys, sys + "/class/block/" + holder, out, depth + 1);
            if (std::find(out.begin(), out.end(), holder) == out.end())
                out.push_back(holder);
        }
    }
    if (depth == 0 && base::fs::exists(block)) {
        for (const std::string& child : base::fs::listdir(block)) {
            if (base::fs::exists(block + "/" + child + "/partition"))
                holders_of(sys, block + "/" + child, out, depth + 1);
        }
    }
}

}  // namespace

bool Partition::do_clear_residual_lv(const std::set<std::string>& lv_set, const std::set<std::string>& vg_set,
                                     const std::set<std::string>& pv_set) {
    if (!base::fs::exists(sbin_dir + "/lvremove") || !base::fs::exists(sbin_dir + "/vgremove") ||
        !base::fs::exists(sbin_dir + "/pvremove")) {
        log().error("can not found lvremove and vgremove and pvremove");
        return false;
    }
    for (const std::string& lv : lv_set) {
        if (shell_cmd({"lvremove", "-f", lv}).first != 0) {
            log().error("failed to remove lv");
            return false;
        }
    }
    for (const std::string& vg : vg_set) {
        if (shell_cmd({"vgremove", "-f", vg}).first != 0) {
            log().error("failed to remove vg");
            return false;
        }
    }
    for (const std::string& pv : pv_set) {
        if (shell_cmd({"pvremove", "-ff", "-y", pv}).first != 0) {
            log().error("failed to remove pv");
            return false;
        }
    }
    return true;
}

bool Partition::clear_residual_lv(const std::string& device) {
    std::set<std::string> pv_need_clear;
    std::set<std::string> vg_need_clear;
    std::set<std::string> lv_need_clear;
    if (!base::fs::exists(sbin_dir + "/pvscan") || !base::fs::exists(sbin_dir + "/lvscan")) {
        log().error("can not found pvscan and lvscan");
        return false;
    }
    const std::vector<PvLine> pvs = pvscan_groups(shell_cmd({"pvscan"}).second);
    for (const PvLine& line : pvs) {
        if (lies_on(line.pv, device)) {
            pv_need_clear.insert(line.pv);
            vg_need_clear.insert(line.vg);
        }
    }
    // A group that also stands on another device is left whole: removing it would take that
    // device's data with it.
    for (const PvLine& line : pvs) {
        if (vg_need_clear.count(line.vg) != 0 && !lies_on(line.pv, device)) {
            std::vector<std::string> elsewhere;
            for (const PvLine& other : pvs) {
                if (other.vg == line.vg && !lies_on(other.pv, device))
                    elsewhere.push_back(other.pv);
            }
            log().error("volume group %s on %s also lies on %s; nothing is removed.", line.vg, device,
                        base::text::join(", ", elsewhere));
            return false;
        }
    }
    const std::string lvscan = shell_cmd({"lvscan"}).second;
    for (const std::string& vg : vg_need_clear) {
        for (const std::string& line : base::text::splitlines(lvscan)) {
            const auto fields = base::text::split_whitespace(line);
            if (fields.size() < 2)
                continue;
            const std::string path = base::text::replace(fields[1], "'", "");
            if (group_of(path) == vg)
                lv_need_clear.insert(path);
        }
    }
    return do_clear_residual_lv(lv_need_clear, vg_need_clear, pv_need_clear);
}

Clearing Partition::do_clearpart(const Args& args, std::istream& in, std::ostream& out) {
    if (clear_part.empty()) {
        log().error("can not found clearpart info.");
        return Clearing::failed;
    }
    log().info("start to clear device.");
    if (!ask_for_continue(args, COMMON_CLEARPART_CONFIRMED, COMMON_CLEARPART_NO, in, out)) {
        // No answer at all (standard input at its end) is no decision of the operator's.
        if (in.fail()) {
            log().error("no answer to the clearing question: standard input is at its end.");
            return Clearing::failed;
        }
        return Clearing::declined;
    }
    for (const ClearEntry& entry : clear_part) {
        const std::string& device = entry.driver();
        if (!clear_residual_lv(device))
            return Clearing::failed;
        std::vector<std::string> maps;
        holders_of(sys_dir, sys_dir + "/class/block/" + base::fs::basename(base::fs::realpath(device)), maps);
        int dm_status = 0;
        for (const std::string& map : maps) {
            const std::string name_file = sys_dir + "/class/block/" + map + "/dm/name";
            const std::string name =
                base::fs::exists(name_file) ? base::text::strip(base::fs::read_file(name_file)) : map;
            if (shell_cmd({"dmsetup", "remove", name}).first != 0) {
                dm_status = 1;
                break;
            }
        }
        const int mkfs_status = dm_status == 0 ? shell_cmd({"mkfs." + entry.fstype(), "-F", device}).first : 1;
        if (dm_status != 0 || mkfs_status != 0) {
            log().error("can not clear partition %s", device);
            return Clearing::failed;
        }
        log().info("device %s is cleared.", device);
    }
    return Clearing::done;
}

}  // namespace vx::kiv::partition
