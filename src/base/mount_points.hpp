// The mount points of the running system, as its mount table (/proc/self/mountinfo) lists them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vx::base {

// The mount points strictly inside `folder` (an absolute path without symlinks), in the table's
// order, each once; `folder` itself is not among them. A table that cannot be read gives none.
std::vector<std::string> mount_points_below(std::string_view folder,
                                            const std::string& mountinfo = "/proc/self/mountinfo");

}  // namespace vx::base
