// The allocation unit of a store: an ext4 superblock's cluster or block, and what the file system
// of a folder here says.
#include "base/allocation_unit.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>

#include "base/fd.hpp"
#include "support/files.hpp"

namespace vx::base::fs {
namespace {

TEST(AllocationUnit, TheSuperblockSaysClusterOrBlock) {
    unsigned char sb[1024] = {};
    sb[0x38] = 0x53;
    sb[0x39] = 0xEF;
    sb[0x18] = 2;  // blocks of 4 KiB
    sb[0x1C] = 6;  // clusters of 64 KiB
    EXPECT_EQ(ext4_allocation_unit(sb, sizeof sb), 4096u);
    sb[0x65] = 0x02;  // bigalloc
    EXPECT_EQ(ext4_allocation_unit(sb, sizeof sb), 65536u);
    sb[0x39] = 0;
    EXPECT_EQ(ext4_allocation_unit(sb, sizeof sb), 0u);
}

TEST(AllocationUnit, TheSuperblockSaysTheRoomOfAnInodeForAttributes) {
    unsigned char sb[1024] = {};
    sb[0x38] = 0x53;
    sb[0x39] = 0xEF;
    sb[0x18] = 2;     // blocks of 4 KiB
    sb[0x1C] = 4;     // clusters of 16 KiB
    sb[0x65] = 0x02;  // bigalloc
    sb[0x4C] = 1;     // a dynamic revision: inodes of s_inode_size bytes
    sb[0x58] = 0x00;
    sb[0x59] = 0x01;  // 256
    sb[0x15E] = 32;   // s_want_extra_isize
    Allocation store;
    ASSERT_TRUE(ext4_allocation(sb, sizeof sb, store));
    EXPECT_EQ(store.kind, FsKind::ext4);
    EXPECT_EQ(store.unit, 16384u);
    EXPECT_EQ(store.block, 4096u);
    EXPECT_EQ(store.inode_size, 256u);
    EXPECT_EQ(store.inode_attr_room, 96u);
    sb[0x58] = 0x80;
    sb[0x59] = 0;  // inodes of 128 bytes keep none
    ASSERT_TRUE(ext4_allocation(sb, sizeof sb, store));
    EXPECT_EQ(store.inode_attr_room, 0u);
    sb[0x39] = 0;
    EXPECT_FALSE(ext4_allocation(sb, sizeof sb, store));
}

// A tmpfs gives a written file whole huge pages where its mount takes them always, or the kernel
// forces them; not where they come only within a file's length or to a mapping that asks.
TEST(AllocationUnit, ATmpfsOfHugePages) {
    const std::string_view never = "always within_size advise [never] deny force";
    struct Case {
        std::string_view options, shmem;
        std::uint64_t pmd, page;
    } const cases[] = {
        {"rw,size=2048000k,mode=755,huge=always", never, 2 << 20, 2 << 20},
        {"rw,huge=always,size=10m", never, 0, 2 << 20},
        {"rw,huge=always", never, 512 << 20, 512 << 20},
        {"rw,huge=within_size,size=10m", never, 2 << 20, 0},
        {"rw,huge=advise", never, 2 << 20, 0},
        {"rw,size=10m,mode=755", never, 2 << 20, 0},
        {"rw,huge=never", never, 2 << 20, 0},
        {"rw,huge=always,huge=never", never, 2 << 20, 0},
        {"rw,size=10m", "always within_size advise never deny [force]", 2 << 20, 2 << 20},
        {"rw,huge=always", "always within_size advise never [deny] force", 2 << 20, 0},
        {"rw,hugely=always", "", 2 << 20, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tmpfs_huge_page(c.options, c.shmem, c.pmd), c.page) << c.options << " " << c.shmem;
}

TEST(AllocationUnit, AFolderHereHasOneAndNothingShowsInIt) {
    const test::TempDir dir("vx-allocation-unit");
    const Fd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    const FsUsage usage = fs_usage(fd.get(), dir.path().string());
    const std::uint64_t unit = allocation_unit(fd.get(), usage, dir.path().string());
    EXPECT_GE(unit, usage.fragment_size);
    EXPECT_EQ(unit & (unit - 1), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace vx::base::fs
