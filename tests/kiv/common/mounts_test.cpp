// The whole disk of a partition, read from a sysfs tree laid out as the kernel lays it.
#include "kiv/common/mounts.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kiv/kiv_test_support.hpp"

namespace vx::kiv {
namespace {

namespace stdfs = std::filesystem;

TEST(WholeDisk, ThePartitionsParentFolderInSysfs) {
    vx::test::TempDir sys("vx_kiv_sysfs");
    auto block = [&](const std::string& device_path, bool partition) {
        testing::add_sysfs_block(sys.path(), device_path, partition);
    };
    block("pci0/block/sda", false);
    block("pci0/block/sda/sda1", true);
    block("pci1/nvme/nvme0n1", false);
    block("pci1/nvme/nvme0n1/nvme0n1p2", true);
    block("virtual/block/dm-0", false);
    EXPECT_EQ(whole_disk("/dev/sda1", sys.str()), "/dev/sda");
    EXPECT_EQ(whole_disk("/dev/nvme0n1p2", sys.str()), "/dev/nvme0n1");
    EXPECT_EQ(whole_disk("/dev/sda", sys.str()), "");
    EXPECT_EQ(whole_disk("/dev/dm-0", sys.str()), "");
    EXPECT_EQ(whole_disk("/dev/unknown9", sys.str()), "");
}

}  // namespace
}  // namespace vx::kiv
