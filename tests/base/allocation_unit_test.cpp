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
