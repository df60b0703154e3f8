// What a backup's copy spends in its store: its inodes, and its files in the store's allocation
// unit, a sparse file by the units its data touches.
#include "common/store_copy.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/store_room.hpp"
#include "support/files.hpp"

namespace vx::common {
namespace {

TEST(StoreCopy, InodesAndUnitsOfTheListedPaths) {
    const test::TempDir dir("vx-store-copy");
    test::write_file(dir.file("small"), "s");
    test::write_file(dir.file("dense"), std::string(10000, 'd'));
    // 64 MiB long, a byte of data at its start and one 32 MiB in
    const int fd = ::open(dir.file("sparse").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "x", 1, 0), 1);
    ASSERT_EQ(::pwrite(fd, "x", 1, 32 << 20), 1);
    ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
    ::close(fd);
    struct stat sparse {};
    ASSERT_EQ(::stat(dir.file("sparse").c_str(), &sparse), 0);
    if (sparse.st_blocks * 512 > 1 << 20)
        GTEST_SKIP() << "the file system here keeps no holes";
    std::filesystem::create_hard_link(dir.file("small"), dir.file("small2"));
    std::filesystem::create_symlink("small", dir.file("link"));
    std::filesystem::create_directory(dir.file("sub"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);

    StoreCopy copy;
    for (const char* name : {"small", "dense", "sparse", "small2", "link", "sub", "fifo", "gone"})
        copy.add(dir.file(name));
    EXPECT_EQ(copy.files().size(), 5u);  // the link leads to a regular file
    std::size_t folders = 1;             // sub, then dir and every folder above it
    for (std::filesystem::path up = dir.path(); up != up.root_path(); up = up.parent_path())
        ++folders;
    EXPECT_EQ(copy.folders().count(), folders);
    // five names of files, the fifo, the folders and the records of the backup
    EXPECT_EQ(copy.inodes(), 5 + 1 + folders + 8);

    // A unit of 64 KiB (ext4's bigalloc cluster): one for each small file, two for the sparse
    // one's data, none for the link (it lives in its inode); small2 is small.
    LargestFiles largest;
    EXPECT_EQ(copy.kib(65536, &largest, 2), 64 + 64 + 128);
    EXPECT_EQ(largest, (LargestFiles{{dir.file("sparse"), 128}, {dir.file("dense"), 64}}));
    // In blocks of 4 KiB the dense file takes three; the sparse one at least its blocks here.
    const std::int64_t sparse_kib = std::max<std::int64_t>(8, (sparse.st_blocks * 512 + 4095) / 4096 * 4);
    EXPECT_EQ(copy.kib(4096), 4 + 12 + sparse_kib);
}

TEST(StoreCopy, TheRoomJudgesInodesAgainstFreeAndFreed) {
    StoreRoom room;
    room.needed_kib = 10;
    room.free_kib = 1048586;
    room.threshold_kib = 1048576;
    room.needed_inodes = 20035;
    EXPECT_TRUE(room.fits());  // a file system without a count of inodes (btrfs)
    room.free_inodes = 12000;
    EXPECT_FALSE(room.fits());
    EXPECT_TRUE(room.space_fits());
    EXPECT_EQ(room.refusals("/store", 1024),
              std::vector<std::string>{
                  "after backup,the store path has too few inodes: needed 20035 inodes (the files, links and folders "
                  "this backup makes), free 12000 (the file system of /store), freed 0 (the store keeps its earlier "
                  "content): 8035 short; nothing was changed, the store keeps what it holds: name a store on a file "
                  "system with more inodes (mkfs.ext4 -N, or -i with fewer bytes per inode), make room there or leave "
                  "folders out of the backup"});
    room.held_kib = 0;
    room.held_inodes = 8034;
    EXPECT_FALSE(room.fits());
    EXPECT_NE(room.refusals("/store", 1024).at(0).find("freed 8034 (the earlier backup in the store"),
              std::string::npos);
    room.held_inodes = 8035;
    EXPECT_TRUE(room.fits());
    EXPECT_TRUE(room.refusals("/store", 1024).empty());
    room.free_kib = 0;
    room.largest = {{"/var/log/lastlog", 42022864}, {"/srv/a", 4}};
    EXPECT_EQ(room.refusals("/store", 1024).size(), 1u);
    EXPECT_EQ(
        room.largest_line(),
        "the largest files of this backup, as the store counts them: /var/log/lastlog 42022864 KiB, /srv/a 4 KiB");
}

}  // namespace
}  // namespace vx::common
