// What a backup's copy (rsync -aHAXS --relative of the listed paths) spends in its store, counted
// from the one look the backup takes at each listed path: the inodes it makes and the room its
// files take in the store's allocation unit (each file once however many of its names are
// listed), a sparse file by its data alone.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/disk_usage.hpp"

namespace vx::common {

// The largest files of a copy, as (path, KiB in the store), the largest first.
using LargestFiles = std::vector<std::pair<std::string, std::int64_t>>;

class StoreCopy {
  public:
    // Looks at the listed `path` (lstat, and stat for a link): a regular file, or a link to one,
    // becomes one of files() with what lstat said of the path itself; a folder is one the copy
    // makes (with its folders above); any other entry that exists costs an inode.
    void add(std::string path);

    // The regular files (links to them too) in the order listed, and what lstat said of each.
    const std::vector<std::string>& files() const { return files_; }
    const std::vector<struct stat>& own() const { return own_; }
    const FoldersMade& folders() const { return folders_; }

    // The inodes the copy makes in the store: one for every listed entry and folder (a further name
    // of a file too: some file systems, tmpfs, count one for it) and the few the backup's own
    // records take.
    std::uint64_t inodes() const;

    // The KiB that files() take in a store that gives room by `unit` bytes (its allocation unit),
    // each file once: the length rounded up to the unit (at least its blocks here, rounded so);
    // a sparse file (fewer blocks than its length) by the units its data touches (SEEK_DATA), as
    // rsync -S writes it, and a link by its own blocks. With `largest`, the `count` largest files.
    std::int64_t kib(std::uint64_t unit, LargestFiles* largest = nullptr, std::size_t count = 5) const;

  private:
    std::vector<std::string> files_;
    std::vector<struct stat> own_;
    FoldersMade folders_;
    std::uint64_t others_ = 0;
};

// The bytes a store of allocation unit `unit` gives the regular file `path` (lstat said `st` of
// it; a link: its own blocks) when rsync -S copies it.
std::uint64_t store_bytes(const std::string& path, const struct stat& st, std::uint64_t unit);

}  // namespace vx::common
