// The KiB that `du -k` reports for files, measured here from their inodes instead of one du start
// per window of paths, and the KiB that a copy of them writes beyond that.
#pragma once

#include <sys/stat.h>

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
// du itself, whose answer (and complaint) stands. With `unwritten`, what unwritten_kib says of
// the same window is added to it (saturating). With `own`, own[i] is what lstat said of paths[i]
// (regular_file_own), and the paths are not looked at again.
std::optional<std::vector<std::pair<std::string, std::int64_t>>> du_k_sizes(
    const std::vector<std::string>& paths, std::size_t from, std::size_t to, std::int64_t* unwritten = nullptr,
    const std::vector<struct stat>* own = nullptr);

// What lstat says of `path` itself when it names a regular file, a link followed (as stat judges
// it); no value otherwise. One lstat, and one stat more for a link only.
std::optional<struct stat> regular_file_own(const std::string& path);

// What the backup copy writes for paths[from, to) beyond what du -k counts for them: the copy
// writes every byte of a file's length, so a regular file whose length in KiB (rounded up) is more
// than its blocks (a sparse file, or one the file system keeps compressed) costs the difference.
// Files are counted as du counts them in one run (a file with several names once); a path that
// cannot be read costs nothing here. Saturates at the largest figure.
std::int64_t unwritten_kib(const std::vector<std::string>& paths, std::size_t from, std::size_t to);

// a + b for figures of KiB that are not negative, the largest figure where the sum would be larger.
std::int64_t add_kib(std::int64_t a, std::int64_t b);

}  // namespace vx::common
