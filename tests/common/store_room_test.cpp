// The room of a store: free space and what the emptying frees, against the backup and what must
// stay free (equality fits), and the figures a refusal gives.
#include "common/store_room.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vx::common {
namespace {

TEST(StoreRoom, FreeAndHeldAgainstNeededAndThreshold) {
    struct Case {
        StoreRoom room;
        bool fits;
    };
    const Case cases[] = {
        {{100, 1048676, 0, 1048576}, true},
        {{100, 1048675, 0, 1048576}, false},
        // What the earlier backup holds is room once the store is emptied.
        {{353280, 1183744, 218112, 1048576}, true},
        {{353280, 1183744, 218111, 1048576}, false},
        // A store that keeps its content frees nothing.
        {{353280, 1401856, std::nullopt, 1048576}, true},
        {{353280, 1401855, std::nullopt, 1048576}, false},
        {{0, 0, 0, 0}, true},
        // Figures at the top of the range do not wrap into room or out of it.
        {{1, std::numeric_limits<std::int64_t>::max(), 1, 1048576}, true},
        {{std::numeric_limits<std::int64_t>::max(), 1048576, 1048576, 1048576}, false},
        {{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(),
          std::numeric_limits<std::int64_t>::max(), 1048576},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room.free_kib);
        EXPECT_EQ(c.room.fits(), c.fits);
    }
}

TEST(StoreRoom, TheShortfallGivesEveryFigure) {
    EXPECT_EQ((StoreRoom{353280, 1183744, 46080, 1048576}).shortfall("/pev-store"),
              ": needed 353280 KiB (this backup), free 1183744 KiB (the file system of /pev-store), held 46080 KiB "
              "(the earlier backup in the store, which the emptying before the copy frees), threshold 1048576 KiB (to "
              "stay free after the copy): 172032 KiB short; nothing was changed, the store keeps what it holds: make "
              "room on that file system, leave folders out of the backup or name a store with more room");
    EXPECT_EQ((StoreRoom{10, 20, std::nullopt, 1048576}).shortfall("/s"),
              ": needed 10 KiB (this backup), free 20 KiB (the file system of /s), held 0 KiB (the store keeps its "
              "earlier content), threshold 1048576 KiB (to stay free after the copy): 1048566 KiB short; nothing was "
              "changed, the store keeps what it holds: make room on that file system, leave folders out of the "
              "backup or name a store with more room");
    // An earlier backup whose room cannot be known counts as nothing, and the refusal says why.
    StoreRoom unknown{10, 20, 0, 1048576};
    unknown.held_unmeasured =
        "its file system keeps no map of the extents of its files (FIEMAP on /s/f: Operation "
        "not supported)";
    EXPECT_EQ(unknown.shortfall("/s"),
              ": needed 10 KiB (this backup), free 20 KiB (the file system of /s), held 0 KiB (the earlier backup in "
              "the store counts as freeing nothing: what its emptying frees cannot be known, its file system keeps no "
              "map of the extents of its files (FIEMAP on /s/f: Operation not supported); to have its room, empty /s "
              "first or name another store), threshold 1048576 KiB (to stay free after the copy): 1048566 KiB short; "
              "nothing was changed, the store keeps what it holds: make room on that file system, leave folders out "
              "of the backup or name a store with more room");
    // (a need at the top of the range is short by the most there is, not by a wrapped figure)
    EXPECT_EQ((StoreRoom{std::numeric_limits<std::int64_t>::max(), 0, std::nullopt, 1048576}).shortfall("/s"),
              ": needed 9223372036854775807 KiB (this backup), free 0 KiB (the file system of /s), held 0 KiB (the "
              "store keeps its earlier content), threshold 1048576 KiB (to stay free after the copy): "
              "9223372036854775807 KiB short; nothing was changed, the store keeps what it holds: make room on that "
              "file system, leave folders out of the backup or name a store with more room");
}

// The free KiB of a file system's own figures: the blocks free to unprivileged writers in its
// fragment size, the fraction dropped, and a figure beyond the range held at its top.
TEST(StoreRoom, FreeKibOfTheFileSystemsFigures) {
    struct Case {
        std::uint64_t fragment_size, blocks_available;
        std::int64_t kib;
    };
    const Case cases[] = {
        {4096, 11520, 46080},
        {1024, 7, 7},
        {512, 3, 1},
        {1, 1023, 0},
        {4096, std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::max()},
    };
    for (const Case& c : cases) {
        base::fs::FsUsage usage;
        usage.fragment_size = c.fragment_size;
        usage.blocks_available = c.blocks_available;
        usage.blocks_free = c.blocks_available + 100;  // what only root may write is no room
        EXPECT_EQ(free_kib(usage), c.kib) << c.fragment_size << " " << c.blocks_available;
    }
}

}  // namespace
}  // namespace vx::common
