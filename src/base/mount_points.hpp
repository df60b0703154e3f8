// The mount points of the running system, as its mount table (/proc/self/mountinfo) lists them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vx::base {

// One line of the mount table: the mounted file system's device ("major:minor"), the folder of
// that file system it shows (its root: "/" for the whole, the bound folder for a bind mount) and
// where it shows it.
struct MountEntry {
    std::string device;
    std::string root;
    std::string point;
    // The file system's own options (the field after its type and source), as the table writes
    // them.
    std::string options = {};
};

// A folder that a file system is made of, named in its options: an overlay's "upper" layer
// (upperdir=) and its "lower" ones (lowerdir=, lowerdir+=, datadir+=; a lowerdir holds one or more
// folders separated by ":", a "\:" being a colon of a name). Octal escapes decoded.
struct Layer {
    std::string kind;
    std::string folder;
};
std::vector<Layer> layers_of(const MountEntry& entry);

// Every line of the table, octal escapes decoded, in the table's order. Throws fs::OsError when
// it cannot be read.
std::vector<MountEntry> mount_entries(const std::string& mountinfo = "/proc/self/mountinfo");

// Every mount point of the table (its fifth field, octal escapes such as \040 decoded), in the
// table's order. Throws fs::OsError when the table cannot be read: a guard never takes a missing
// table for one without mounts.
std::vector<std::string> mount_table(const std::string& mountinfo = "/proc/self/mountinfo");

// The mount points strictly inside `folder` (an absolute path without symlinks), in the table's
// order, each once; `folder` itself is not among them. A table that cannot be read gives none.
std::vector<std::string> mount_points_below(std::string_view folder,
                                            const std::string& mountinfo = "/proc/self/mountinfo");

}  // namespace vx::base
