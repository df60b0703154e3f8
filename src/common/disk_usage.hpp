// The KiB that `du -k` reports for files, measured here from their inodes instead of one du start
// per window of paths, and the KiB that a copy of them writes beyond that: what their length
// holds beyond their blocks, and the folders the copy makes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vx::common {

// What `du -k PATH...` prints for `paths` in one run, as (path, KiB) in the order of its lines:
// each path's allocated blocks in KiB rounded up, the path itself measured (a link is not
// followed), and a file with several names counted at the first of its names, its later names
// left out. No value when du could print anything else: a path that cannot be read or is a
// folder, a path given twice, or a path with bytes outside printable ASCII. The caller then runs
// du itself, whose answer (and complaint) stands. With `own`, own[i] is what lstat said of
// paths[i] (regular_file_own), and the paths are not looked at again.
std::optional<std::vector<std::pair<std::string, std::int64_t>>> du_k_sizes(
    const std::vector<std::string>& paths, std::size_t from, std::size_t to,
    const std::vector<struct stat>* own = nullptr);

// What lstat says of `path` itself when it names a regular file, a link followed (as stat judges
// it); no value otherwise. One lstat, and one stat more for a link only.
std::optional<struct stat> regular_file_own(const std::string& path);

// The KiB of a list's files with each file counted once over the whole list, where du ran (or was
// measured) window by window and counts a file again in every window that holds one of its names:
// `size_of(path)` is what the windows gave `path` (no value where they left it out), and a path
// given again, or a name of a file counted at an earlier name (by device and inode), adds
// nothing. With `own`, own[i] is what lstat said of paths[i]; a path that cannot be looked at
// counts on its own. Saturates at the largest figure.
std::int64_t once_per_file_kib(const std::vector<std::string>& paths,
                               const std::function<std::optional<std::int64_t>(const std::string&)>& size_of,
                               const std::vector<struct stat>* own = nullptr);

// The folders that a copy of listed paths makes in the store (each path with its folders, as
// rsync --relative copies it; "/", the store itself, aside), and the room they take there.
class FoldersMade {
  public:
    // The absolute `path` goes into the copy; `folder`: it is a folder itself, made even where
    // nothing listed lies below it.
    void add(std::string_view path, bool folder = false);
    std::size_t count() const { return bytes_.size(); }
    // The KiB they take on a file system of blocks of `block_size` bytes: a block each at least,
    // more where the entries fill more (as ext4 keeps them: 8 bytes and the name rounded up to 4
    // each, 24 for "." and ".."), and one more for the index of a folder of several blocks. A store
    // whose folders take no blocks of their own (tmpfs, btrfs) is counted so too: the figure errs
    // on the side of room.
    std::int64_t kib(std::uint64_t block_size) const;

  private:
    // The path's entry in its folder; a folder met for the first time is made, with its own entry
    // in the folder above it.
    void place(std::string_view path);
    std::unordered_map<std::string, std::uint64_t> bytes_;  // folder -> the bytes of its entries
};

// A hash of a file's (device, inode).
struct FileIdHash {
    std::size_t operator()(const std::pair<dev_t, ino_t>& id) const {
        return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.first) * 0x9e3779b97f4a7c15ULL ^
                                          static_cast<std::uint64_t>(id.second));
    }
};

// a + b for figures of KiB that are not negative, the largest figure where the sum would be larger.
std::int64_t add_kib(std::int64_t a, std::int64_t b);

}  // namespace vx::common
