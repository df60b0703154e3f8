// What a file holds on its file system's disk, from the kernel's map of its extents (FIEMAP): the
// room that removing the file surely gives back. A block that another file or a snapshot shares
// (reflinks, btrfs snapshots) stays when the file goes, and a compressed extent's map gives its
// length in the file, not on disk.
#pragma once

#include <cstdint>

namespace vx::base::extents {

// The extents of a file by what their removal gives back, in bytes as the map gives them.
struct FileExtents {
    std::uint64_t own = 0;      // on disk, this file's alone: freed with it
    std::uint64_t shared = 0;   // shared with another file or a snapshot: stays
    std::uint64_t encoded = 0;  // compressed or otherwise encoded: their length on disk is unknown
    // In the file system's metadata (inline data, packed tails), or not yet placed (delayed
    // allocation): no data blocks of their own.
    std::uint64_t other = 0;

    // What the file's removal surely frees: its own extents, and nothing at all when any extent
    // of its own is encoded (the map cannot tell what that one takes).
    std::uint64_t frees() const { return encoded ? 0 : own; }
};

// The extents of the regular file open at `fd` (read with FIEMAP_FLAG_SYNC, so that data written
// and not yet placed is mapped as it will lie), one pass over its map; with a `unit` (the file
// system's allocation unit, as an ext4 cluster of bigalloc, which goes whole with the file that
// holds it) each extent of its own counts in whole units. Throws fs::OsError naming `shown` when
// the map cannot be read: EOPNOTSUPP where the file system keeps none (tmpfs, some network file
// systems).
FileExtents read(int fd, const char* shown, std::uint64_t unit = 1);

}  // namespace vx::base::extents
