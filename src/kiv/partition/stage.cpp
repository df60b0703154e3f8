/*
 * Carries a partition plan through to mounted file systems and stops with an error line or a plain
 * false at the first step that fails. The path of the second root is settled first, because "/"
 * must be refused before any disk is touched; clearing, building, mounting, the fstab and the
 * flush follow. A declined clearing is kept apart from a failure so that the command can end with
 * status 0.
 */
#include "kiv/partition/stage.hpp"

#include <algorithm>

#include "base/fs.hpp"
#include "kiv/common/backup_paths.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/logger.hpp"

namespace vx::kiv::partition {

bool Partition::check_need_command() const {
    return base::fs::exists(sbin_dir + "/parted");
}

// Sorting by path puts a parent before its children, as a prefix compares smaller: /mnt,
// /mnt/boot, /mnt/boot/efi. Mounted the other way round, the parent would hide the child.
std::vector<MountPair> Partition::mount_order() const {
    std::vector<MountPair> pairs(mount_data.begin(), mount_data.end());
    std::stable_sort(pairs.begin(), pairs.end(), [](const MountPair& a, const MountPair& b) {
        return a.second.mount_point() < b.second.mount_point();
    });
    return pairs;
}

Clearing Partition::do_partition(const Args& args, std::istream& in, std::ostream& out) {
    const Clearing cleared = do_clearpart(args, in, out);
    if (cleared != Clearing::done)
        return cleared;
    // Short-circuit evaluation keeps the four steps in order and stops at the first failure,
    // before anything is mounted.
    if (!do_part() || !do_pv() || !do_vg() || !do_lv())
        return Clearing::failed;
    const std::vector<MountPair> datas = mount_order();
    // The link check runs per entry, after the parents are mounted, so it also sees links lying on
    // a file system mounted a moment ago.
    for (const auto& [device, entry] : datas) {
        const std::string& mount_point = entry.mount_point();
        // Creating or mounting through a link could reach a folder of the running host.
        if (base::fs::realpath(mount_point) != mount_point) {
            log().error("mount point %s passes through a symbolic link.", mount_point);
            return Clearing::failed;
        }
        if (!base::fs::lexists(mount_point))
            base::fs::makedirs(mount_point, 0755, true);
        if (shell_cmd({"mount", device, mount_point}).first != 0) {
            log().error("can not mount partition.");
            return Clearing::failed;
        }
        log().info("%s is mounted on %s.", device, mount_point);
    }
    if (!write_fstab(datas)) {
        log().error("can not write fstab for double region");
        return Clearing::failed;
    }
    return Clearing::done;
}

bool run_partition_stage(Partition& plan, const Args& args, const StageIo& io) {
    plan.double_region_path = get_store_path(plan.config_file);
    if (plan.double_region_path.empty())
        return false;
    if (base::fs::realpath(plan.double_region_path) == "/") {
        log().error("the second root can not be /.");
        return false;
    }
    if (!plan.check_need_command()) {
        log().error("can not find parted command.");
        return false;
    }
    log().info(COMMON_PARTITION_STAGE);
    if (!plan.get_partition_config()) {
        log().error("can not partition correct, please check your conf.");
        return false;
    }
    switch (plan.do_partition(args, io.in, io.out)) {
        // The default finish exits the process; the return matters for a caller whose finish comes
        // back, and there a declined clearing counts as success.
        case Clearing::declined:
            io.finish(0);
            return true;
        case Clearing::failed:
            log().error("do partition error.");
            return false;
        case Clearing::done:
            break;
    }
    if (!io.flush()) {
        log().error("flush data to disk failed");
        return false;
    }
    log().info("partition complete!");
    return true;
}

bool for_partition_process(const Args& args) {
    Partition plan;
    return run_partition_stage(plan, args);
}

}  // namespace vx::kiv::partition
