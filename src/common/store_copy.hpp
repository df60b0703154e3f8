// What a backup's copy (rsync -aHAXS --relative of the listed paths) spends in its store, counted
// from the one look the backup takes at each listed path: the inodes it makes and the room its
// entries take as the store's kind of file system spends it (base::fs::Allocation): its files
// in the allocation unit (each file once however many of its names are listed), a sparse file by
// its data alone, with the blocks that map their extents; its links by their own blocks; the
// extended attributes and ACLs that an inode cannot hold by their own block.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/allocation_unit.hpp"
#include "common/disk_usage.hpp"
#include "common/host_changes.hpp"

namespace vx::common {

// The largest files of a copy, as (path, KiB in the store), the largest first.
using LargestFiles = std::vector<std::pair<std::string, std::int64_t>>;

// The extended attributes (ACLs among them) that rsync -AX copies of one entry, summed as the
// file systems keep them.
struct AttrSet {
    dev_t dev = 0;
    ino_t ino = 0;
    bool several_names = false;  // a regular file of more than one name: counted once
    std::uint32_t count = 0;     // its attributes
    std::uint64_t ext4 = 0;      // their entries as ext4 keeps them (16 bytes, name and value rounded to 4)
    std::uint64_t xfs = 0;       // in an XFS inode (3 bytes, the name and the value)
    std::uint64_t bytes = 0;     // their names (with the namespace) and values
    std::uint64_t tmpfs = 0;     // what tmpfs charges to its inodes' room (40 bytes, name, value)
};

// The extended attributes that rsync -AX copies of `path` (not followed); no value when it has
// none (or they cannot be read: rsync then copies none either).
std::optional<AttrSet> copied_attrs(const std::string& path);

// Adds the attribute `name` with a value of `value` bytes to `set` when rsync -AX copies it (false:
// it does not).
bool count_attr(AttrSet& set, const std::string& name, std::uint64_t value);

// The listed entry of the greatest length of its kind (a link's target, a regular file's data).
struct Longest {
    std::string path;
    std::uint64_t length = 0;
};

// The bytes that the attribute set `set` takes on the store `store` beyond its entry's inode.
std::uint64_t attrs_bytes(const AttrSet& set, const base::fs::Allocation& store);
// The bytes that a symbolic link to a target of `length` bytes named `name_length` long takes
// on the store.
std::uint64_t link_bytes(std::uint64_t length, std::uint64_t name_length, const base::fs::Allocation& store);

class StoreCopy {
  public:
    // Looks at the listed `path` (lstat, and stat for a link, and its extended attributes): a
    // regular file, or a link to one, becomes one of files() with what lstat said of the path
    // itself; a folder is one the copy makes (with its folders above); any other entry that
    // exists costs an inode, a link its blocks. What lstat said of the path (not seen: it is not
    // there), for the look again after the copy.
    Look add(std::string path);
    // add of each of `paths` in turn, their looks taken a few at once: the looks, in that order.
    std::vector<Look> add_all(const std::vector<std::string>& paths);

    // The regular files (links to them too) in the order listed, and what lstat said of each.
    const std::vector<std::string>& files() const { return files_; }
    const std::vector<struct stat>& own() const { return own_; }
    const FoldersMade& folders() const { return folders_; }
    // Whether a listed file is sparse (fewer blocks than its length).
    bool sparse() const { return sparse_; }
    // The listed link with the longest target, and the longest listed regular file (by length,
    // holes counted): what the store's file system must take as one entry.
    const Longest& longest_link() const { return longest_link_; }
    const Longest& longest_file() const { return longest_file_; }

    // The inodes the copy makes in the store: one for every listed entry and folder, a further
    // name of a file only where the store counts one for it (tmpfs, or a store of unknown kind),
    // what tmpfs charges to its inodes for extended attributes, and the few the backup's own
    // records take.
    std::uint64_t inodes(const base::fs::Allocation& store = {}) const;

    // The KiB that the copy's entries take in the store `store`, each file once: a file's length
    // rounded up to the unit, a sparse file (fewer blocks than its length) by the units its data
    // touches (SEEK_DATA), as rsync -S writes it, with the blocks that map its extents; every
    // link by its own blocks there; every attribute set that its inode cannot hold; on a tmpfs of
    // huge pages a huge page for each record of the backup's own. With
    // `largest`, the `count` largest files. A bare `unit` is a store of unknown kind.
    std::int64_t kib(const base::fs::Allocation& store, LargestFiles* largest = nullptr, std::size_t count = 5) const;
    std::int64_t kib(std::uint64_t unit, LargestFiles* largest = nullptr, std::size_t count = 5) const;

  private:
    // What add looks at of a path: what lstat says of a regular file or a link to one
    // (regular_file_own), else what lstat says of it and whether it is there; its attributes.
    struct Probe {
        std::optional<struct stat> own;
        struct stat st {};
        bool seen = false;
        std::optional<AttrSet> attrs;
    };
    static Probe probe(const std::string& path);
    Look count(std::string path, Probe probe);

    std::vector<std::string> files_;
    std::vector<struct stat> own_;
    FoldersMade folders_;
    std::uint64_t others_ = 0;
    bool sparse_ = false;
    Longest longest_link_;
    Longest longest_file_;
    std::uint64_t further_names_ = 0;  // names of files listed already under another name
    // The links that are not among files_: their targets' and names' lengths.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> links_;
    std::vector<AttrSet> attrs_;
    std::unordered_set<std::pair<dev_t, ino_t>, FileIdHash> several_;  // the files of several names
};

// The bytes a store `store` gives the regular file `path` (lstat said `st` of it) when rsync -S
// copies it: its data in the store's unit (a tmpfs of huge pages: in its huge page) and the blocks
// that map its extents.
std::uint64_t store_bytes(const std::string& path, const struct stat& st, const base::fs::Allocation& store);
std::uint64_t store_bytes(const std::string& path, const struct stat& st, std::uint64_t unit);

// Makes the copy into the open store folder `fd` spend on XFS what its data takes (called where the
// copy holds sparse files: it costs XFS some speed): an extent size
// hint of one block, which the files and folders made in it inherit, so that their writes take the
// blocks they write and none beyond their end (XFS's room ahead of a growing file, which the next
// write past a hole would leave inside the file). Nothing elsewhere; the reason when XFS refused.
std::optional<std::string> keep_xfs_writes_exact(int fd, const std::string& path);

}  // namespace vx::common
