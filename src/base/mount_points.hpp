// The mount points of the running system, as its mount table (/proc/self/mountinfo) lists them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vx::base {

// Every mount point of the table (its fifth field, octal escapes such as \040 decoded), in the
// table's order. Throws fs::OsError when the table cannot be read: a guard never takes a missing
// table for one without mounts.
std::vector<std::string> mount_table(const std::string& mountinfo = "/proc/self/mountinfo");

// The mount points strictly inside `folder` (an absolute path without symlinks), in the table's
// order, each once; `folder` itself is not among them. A table that cannot be read gives none.
std::vector<std::string> mount_points_below(std::string_view folder,
                                            const std::string& mountinfo = "/proc/self/mountinfo");

}  // namespace vx::base
