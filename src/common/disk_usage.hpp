// The KiB that `du -k` reports for files, measured here from their inodes instead of one du start
// per window of paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vx::common {

// What `du -k PATH...` prints for `paths` in one run, as (path, KiB) in the order of its lines:
// each path's allocated blocks in KiB rounded up, the path itself measured (a link is not
// followed), and a file with several names counted at the first of its names, its later names
// left out. No value when du could print anything else: a path that cannot be read or is a
// folder, a path given twice, or a path with bytes outside printable ASCII. The caller then runs
// du itself, whose answer (and complaint) stands.
std::optional<std::vector<std::pair<std::string, std::int64_t>>> du_k_sizes(const std::vector<std::string>& paths,
                                                                            std::size_t from, std::size_t to);

}  // namespace vx::common
