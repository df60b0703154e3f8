#include "base/file_extents.hpp"

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "base/fs.hpp"

namespace vx::base::extents {

namespace {

// Extents read by one ioctl; a file of more is read on from the end of the last one.
constexpr std::uint32_t kBatch = 256;

// Flags that put an extent outside the data blocks the file alone owns.
constexpr std::uint32_t kNotPlaced = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_DATA_INLINE |
                                     FIEMAP_EXTENT_DATA_TAIL | FIEMAP_EXTENT_NOT_ALIGNED;

}  // namespace

FileExtents read(int fd, const char* shown, std::uint64_t unit) {
    if (unit == 0)
        unit = 1;
    // One buffer for every file a thread maps: the header and kBatch extents after it.
    thread_local std::vector<std::byte> buffer(sizeof(struct fiemap) + kBatch * sizeof(struct fiemap_extent));
    auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
    FileExtents extents;
    std::uint64_t start = 0;
    for (;;) {
        *map = {};
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = kBatch;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0)
            throw fs::OsError(errno, shown);
        if (map->fm_mapped_extents == 0)
            return extents;
        bool last = false;
        for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
            const struct fiemap_extent& extent = map->fm_extents[i];
            if (extent.fe_flags & FIEMAP_EXTENT_SHARED)
                extents.shared += extent.fe_length;
            else if (extent.fe_flags & kNotPlaced)
                extents.other += extent.fe_length;
            else if (extent.fe_flags & FIEMAP_EXTENT_ENCODED)
                extents.encoded += extent.fe_length;
            else
                extents.own += (extent.fe_length + unit - 1) / unit * unit;
            last = (extent.fe_flags & FIEMAP_EXTENT_LAST) != 0;
            start = extent.fe_logical + extent.fe_length;
        }
        // (a map that ends short of the batch has no more to give)
        if (last || map->fm_mapped_extents < kBatch || start == 0 || start >= FIEMAP_MAX_OFFSET)
            return extents;
    }
}

}  // namespace vx::base::extents
