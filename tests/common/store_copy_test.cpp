// What a backup's copy spends in its store: its inodes, and its files in the store's allocation
// unit, a sparse file by the units its data touches.
#include "common/store_copy.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/store_room.hpp"
#include "support/files.hpp"

namespace vx::common {
namespace {

// An ext4 store of 256-byte inodes (96 bytes for attributes) giving room by `unit` bytes.
base::fs::Allocation ext4(std::uint64_t unit) {
    return {base::fs::FsKind::ext4, unit, std::min<std::uint64_t>(unit, 4096), 256, 96};
}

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
    EXPECT_TRUE(copy.sparse());
    std::size_t folders = 1;  // sub, then dir and every folder above it
    for (std::filesystem::path up = dir.path(); up != up.root_path(); up = up.parent_path())
        ++folders;
    EXPECT_EQ(copy.folders().count(), folders);
    // five names of files, the fifo, the folders and the records of the backup; ext4 makes no
    // inode for a further name of a file, tmpfs (and a store of unknown kind) does
    EXPECT_EQ(copy.inodes(), 5 + 1 + folders + 8);
    EXPECT_EQ(copy.inodes(ext4(65536)), 4 + 1 + folders + 8);

    // A unit of 64 KiB (ext4's bigalloc cluster): one for each small file, two for the sparse
    // one's data, none for the link (it lives in its inode); small2 is small.
    LargestFiles largest;
    EXPECT_EQ(copy.kib(ext4(65536), &largest, 2), 64 + 64 + 128);
    EXPECT_EQ(largest, (LargestFiles{{dir.file("sparse"), 128}, {dir.file("dense"), 64}}));
    // In blocks of 4 KiB the dense file takes three, the sparse one two whatever it takes here;
    // on a store of unknown kind the link takes a unit too.
    EXPECT_EQ(copy.kib(ext4(4096)), 4 + 12 + 8);
    EXPECT_EQ(copy.kib(4096), 4 + 12 + 8 + 4);
    // A tmpfs of huge pages of 2 MiB gives each file's data whole ones: the small and the dense
    // file one each, the sparse one the two its bytes touch, the backup's records one each;
    // without them its pages.
    base::fs::Allocation tmpfs{base::fs::FsKind::tmpfs, 4096, 4096, 0, 0};
    EXPECT_EQ(copy.kib(tmpfs), 4 + 12 + 8);
    tmpfs.huge_page = 2 << 20;
    EXPECT_EQ(copy.kib(tmpfs), 2048 + 2048 + 4096 + 8 * 2048);
    // In blocks of 1 KiB: what the files hold, not the blocks of 4 KiB they may take here (the
    // sparse one's data as this file system shows it: its two runs in blocks of up to 4 KiB).
    EXPECT_GE(copy.kib(ext4(1024)), 1 + 10 + 2);
    EXPECT_LE(copy.kib(ext4(1024)), 1 + 10 + 8);

    // A long list looked at a few paths at once, window by window, counts as the paths added one
    // after another do, each with its look.
    std::vector<std::string> paths;
    for (int round = 0; round < 700; ++round)
        for (const char* name : {"small", "dense", "sparse", "small2", "link", "sub", "fifo", "gone"})
            paths.push_back(dir.file(name));
    StoreCopy one, all;
    std::vector<Look> looks;
    for (const std::string& path : paths)
        looks.push_back(one.add(path));
    const std::vector<Look> together = all.add_all(paths);
    ASSERT_EQ(together.size(), looks.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_TRUE(same(together[i], looks[i]) && together[i].nlink == looks[i].nlink) << i << " " << paths[i];
    EXPECT_EQ(all.files(), one.files());
    EXPECT_EQ(all.folders().count(), one.folders().count());
    EXPECT_EQ(all.inodes(), one.inodes());
    EXPECT_EQ(all.inodes(ext4(65536)), one.inodes(ext4(65536)));
    EXPECT_EQ(all.kib(ext4(4096)), one.kib(ext4(4096)));
    EXPECT_EQ(all.kib(4096), one.kib(4096));
}

// How each kind of store spends the room of a link and of an attribute set that an inode cannot
// hold: ext4 (256-byte inodes keep 96 bytes), its bigalloc clusters, XFS (512-byte inodes), btrfs
// (metadata in bytes) and tmpfs (its inodes' room).
TEST(StoreCopy, LinksAndAttributeSetsAsEachKindSpendsThem) {
    using base::fs::FsKind;
    base::fs::Allocation xfs{FsKind::xfs, 4096, 4096, 512, 0}, btrfs{FsKind::btrfs, 4096, 4096, 0, 0},
        tmpfs{FsKind::tmpfs, 4096, 4096, 0, 0};
    struct Case {
        const char* what;
        base::fs::Allocation store;
        std::uint64_t target, set_ext4, set_xfs, set_bytes, link, attrs;
    };
    const Case cases[] = {
        {"ext4: a short link, a small set", ext4(4096), 59, 60, 40, 40, 0, 0},
        {"ext4: a long link, a set beyond the inode", ext4(4096), 60, 3032, 3020, 3020, 4096, 4096},
        {"bigalloc: a cluster each", ext4(65536), 200, 89, 80, 80, 65536, 65536},
        {"XFS: a link and a set in the inode", xfs, 336, 200, 160, 160, 0, 0},
        {"XFS: beyond it, a leaf, and a long value its own block", xfs, 337, 3032, 3020, 3020, 4096, 8192},
        {"btrfs: in its metadata", btrfs, 200, 3032, 3020, 3020, 4 * (480 + 3 * 4 + 200), 4 * (3020 + 64)},
        {"tmpfs: a page for a long link, a set in its inodes", tmpfs, 128, 3032, 3020, 3020, 4096, 0},
    };
    for (const Case& c : cases) {
        AttrSet set;
        set.count = 1;
        set.ext4 = c.set_ext4;
        set.xfs = c.set_xfs;
        set.bytes = c.set_bytes;
        EXPECT_EQ(link_bytes(c.target, 4, c.store), c.link) << c.what;
        EXPECT_EQ(attrs_bytes(set, c.store), c.attrs) << c.what;
    }
}

// What rsync -AX copies of an entry: its attributes and ACL, the set once for a file of two names;
// tmpfs charges it to its inodes.
TEST(StoreCopy, TheAttributesThatTheCopyWrites) {
    const test::TempDir dir("vx-store-copy-attrs");
    test::write_file(dir.file("file"), "f");
    const std::string value(3000, 'v');
    if (::setxattr(dir.file("file").c_str(), "user.big", value.data(), value.size(), 0) != 0)
        GTEST_SKIP() << "no user attributes here";
    std::filesystem::create_hard_link(dir.file("file"), dir.file("again"));
    const std::optional<AttrSet> set = copied_attrs(dir.file("file"));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->count, 1u);
    EXPECT_EQ(set->ext4, 16 + 4 + 3000u);  // "big" rounded up to 4
    EXPECT_EQ(set->xfs, 3 + 3 + 3000u);
    EXPECT_EQ(set->tmpfs, 40 + 8 + 3000u);
    EXPECT_FALSE(copied_attrs(dir.file("none")));
    StoreCopy copy;
    copy.add(dir.file("file"));
    copy.add(dir.file("again"));
    EXPECT_FALSE(copy.sparse());
    // a block for the set (once), a block for the data
    EXPECT_EQ(copy.kib(ext4(4096)), 4 + 4);
    base::fs::Allocation tmpfs{base::fs::FsKind::tmpfs, 4096, 4096, 0, 0};
    EXPECT_EQ(copy.inodes(tmpfs), copy.inodes() + 3);  // 3048 bytes of its inodes' room of 1024 each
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
