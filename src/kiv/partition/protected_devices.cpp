/*
 * Feeds every device named in the mount table and the swap table to one recursive helper, which
 * adds the device and what lies beneath it to a shared set. A device reached by several ways is
 * stored once, and a table that cannot be opened counts as an empty one.
 */
#include "kiv/partition/protected_devices.hpp"

#include <fstream>
#include <vector>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "kiv/common/mounts.hpp"

namespace vx::kiv::partition {

namespace {

std::vector<std::string> file_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Adds `device`, its kernel name, its whole disk and everything it stands on through
// device-mapper; `depth` bounds a looping sysfs tree.
void protect(const std::string& device, const std::string& sys, std::set<std::string>& out, int depth = 0) {
    // Sources such as tmpfs or proc lack the /dev/ prefix and end here, adding nothing.
    if (depth > 16 || !base::text::startswith(device, "/dev/"))
        return;
    out.insert(device);
    // Resolving links turns a name like /dev/mapper/x into the kernel's dm-0, the form sysfs uses
    // under class/block.
    const std::string name = base::fs::basename(base::fs::realpath(device));
    if (name.empty())
        return;
    out.insert("/dev/" + name);
    if (const std::string disk = whole_disk("/dev/" + name, sys); !disk.empty())
        out.insert(disk);
    const std::string slaves = sys + "/class/block/" + name + "/slaves";
    if (!base::fs::exists(slaves))
        return;
    for (const std::string& slave : base::fs::listdir(slaves))
        protect("/dev/" + slave, sys, out, depth + 1);
}

}  // namespace

std::set<std::string> protected_devices(const std::string& mountinfo, const std::string& swaps,
                                        const std::string& sys) {
    std::set<std::string> out;
    for (const std::string& line : file_lines(mountinfo)) {
        // ID PARENT MAJ:MIN ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS
        const auto words = base::text::split_whitespace(line);
        // Optional tags shift the dash, so it is searched for: in "36 35 98:0 / /mnt rw shared:1 -
        // ext4 /dev/sda1 rw" it is word 7 and the source word 9.
        for (std::size_t i = 0; i + 2 < words.size(); ++i) {
            if (words[i] == "-") {
                protect(words[i + 2], sys, out);
                break;
            }
        }
    }
    const auto swap_lines = file_lines(swaps);
    for (std::size_t i = 1; i < swap_lines.size(); ++i) {
        const auto words = base::text::split_whitespace(swap_lines[i]);
        if (!words.empty())
            protect(words.front(), sys, out);
    }
    return out;
}

}  // namespace vx::kiv::partition
