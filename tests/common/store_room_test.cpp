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
    // (a need at the top of the range is short by the most there is, not by a wrapped figure)
    EXPECT_EQ((StoreRoom{std::numeric_limits<std::int64_t>::max(), 0, std::nullopt, 1048576}).shortfall("/s"),
              ": needed 9223372036854775807 KiB (this backup), free 0 KiB (the file system of /s), held 0 KiB (the "
              "store keeps its earlier content), threshold 1048576 KiB (to stay free after the copy): "
              "9223372036854775807 KiB short; nothing was changed, the store keeps what it holds: make room on that "
              "file system, leave folders out of the backup or name a store with more room");
}

}  // namespace
}  // namespace vx::common
