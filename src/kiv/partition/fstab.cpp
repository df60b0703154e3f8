// The second root's fstab: one line per new file system, then the host's lines that the new
// layout does not replace. The file is written whole, so a second run repeats no line.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/runner.hpp"
#include "kiv/partition/plan.hpp"

namespace vx::kiv::partition {

namespace {

// Whether the host's fstab line `line` goes into the second root's fstab.
bool keeps(const std::string& line, const std::string& second_root, const base::OrderedMap<MountEntry>& mount_data) {
    if (base::text::startswith(line, "#") || line.size() < static_cast<std::size_t>(FSTAB_OPTION_NUMS))
        return false;
    const std::vector<std::string> fields = base::text::split_whitespace(line);
    // A line without a mount point is no entry; a swap area belongs to the running host.
    if (fields.size() < 2 || (fields.size() > 2 && fields[2] == "swap"))
        return false;
    const std::string host_mount = base::fs::realpath(second_root + fields[1]);
    for (const auto& [device, entry] : mount_data) {
        std::string mount_point = entry.mount_point();
        if (mount_point.size() > 1 && mount_point.back() == '/')
            mount_point.pop_back();
        if (mount_point == host_mount)
            return false;
    }
    return true;
}

}  // namespace

std::string Partition::find_uuid(const std::string& device) const {
    if (!base::fs::exists(sbin_dir + "/blkid"))
        return "";
    for (const std::string& line : base::text::splitlines(shell_cmd({"blkid"}).second)) {
        const std::vector<std::string> fields = base::text::split_whitespace(line);
        if (fields.size() >= 2 && !fields[0].empty() && fields[0].substr(0, fields[0].size() - 1) == device)
            return base::text::replace(fields[1], "\"", "");
    }
    return "";
}

std::optional<std::string> Partition::fstab_from_partition_conf(const std::string& store_path,
                                                                const std::vector<MountPair>& datas) const {
    const std::string root = base::fs::realpath(store_path);
    std::string text;
    for (const auto& [device, entry] : datas) {
        std::string source = device;
        if (!base::text::startswith(device, "/dev/mapper/")) {
            source = find_uuid(device);
            if (source.empty()) {
                log().error("can not found device: %s's uuid", device);
                return std::nullopt;
            }
        }
        const std::string mount_point =
            base::fs::realpath(entry.mount_point()) == root
                ? std::string("/")
                : entry.mount_point().substr(std::min(store_path.size(), entry.mount_point().size()));
        for (const std::string& column :
             {source, mount_point, entry.fstype(), entry.options(), entry.dump(), entry.ps()})
            text += column + " ";
        text += "\n";
    }
    return text;
}

bool Partition::write_fstab(const std::vector<MountPair>& datas) {
    log().info("start to write fstab file.");
    const std::string path = double_region_path + fstab_file;
    const std::string folder = base::fs::dirname(path);
    base::fs::makedirs(folder, 0755, true);
    // The file must land inside the second root, never through a link into the running host.
    if (base::fs::realpath(folder) != base::fs::normpath(folder)) {
        log().error("can not write %s: its folder is a symbolic link.", path);
        return false;
    }
    if (!base::fs::is_file_readable(fstab_file)) {
        log().error("can not found %s", fstab_file);
        return false;
    }
    std::string kept;
    for (const std::string& line : base::text::splitlines(base::fs::read_file(fstab_file), true)) {
        if (keeps(line, double_region_path, mount_data))
            kept += line;
    }
    const auto lines = fstab_from_partition_conf(double_region_path, datas);
    if (!lines) {
        log().error("failed to write fstab from partition conf.");
        return false;
    }
    base::fs::write_file_atomic(path, *lines + kept, 0644, base::fs::Symlink::replace);
    log().info("fstab of the second root is written: %s", path);
    return true;
}

}  // namespace vx::kiv::partition
