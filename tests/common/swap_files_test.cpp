// The host's swap files, and their copies in a store made whole.
#include "common/swap_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "support/files.hpp"

namespace vx::common {
namespace {

// The swaps table is read first, so its file leads the result. Its partition line is dropped by
// type, and the octal escape `\040` becomes a space. From the fstab, the commented line, the ext4
// line, the /dev entry and the UUID entry give nothing. `/var/swap one` stands in both tables but
// comes back once, which holds only if both names are decoded before they are compared.
TEST(SwapFiles, TheKernelsFilesThenTheFstabsEachOnce) {
    const test::TempDir dir("vx-swap-files");
    test::write_file(dir.file("swaps"),
                     "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
                     "/dev/dm-1                               partition\t8388604\t\t0\t\t-2\n"
                     "/var/swap\\040one                       file\t\t65532\t\t0\t\t-3\n");
    test::write_file(dir.file("fstab"),
                     "# /swapfile none swap sw 0 0\n"
                     "UUID=0b1e / ext4 defaults 0 1\n"
                     "/dev/mapper/vg-swap none swap sw 0 0\n"
                     "UUID=77 none swap sw 0 0\n"
                     "/swapfile none swap sw 0 0\n"
                     "/var/swap\\040one none swap defaults 0 0\n");
    EXPECT_EQ(host_swap_files(dir.file("fstab"), dir.file("swaps")),
              (std::vector<std::string>{"/var/swap one", "/swapfile"}));
    // Two tables that do not exist give an empty list, not an exception.
    EXPECT_TRUE(host_swap_files(dir.file("none"), dir.file("none")).empty());
}

TEST(SwapFiles, AnFstabFileWithHolesIsNoSwapFile) {
    const test::TempDir dir("vx-swap-holes");
    test::write_file(dir.file("dense"), std::string(8192, 'S'));
    {
        const base::Fd fd(::open(dir.file("holes").c_str(), O_WRONLY | O_CREAT, 0600));
        ASSERT_TRUE(fd.valid());
        // Growing the file by ftruncate alone writes no data, so on a file system with holes its 8
        // MiB take almost no blocks.
        ASSERT_EQ(::ftruncate(fd.get(), 8 << 20), 0);
    }
    struct stat holes {};
    ASSERT_EQ(::stat(dir.file("holes").c_str(), &holes), 0);
    // st_blocks counts units of 512 bytes whatever the block size, so a file is whole once
    // st_blocks * 512 reaches st_size.
    if (holes.st_blocks * 512 >= holes.st_size)
        GTEST_SKIP() << "the file system here keeps no holes";
    test::write_file(dir.file("etc-fstab"),
                     "/holes none swap sw 0 0\n/dense none swap sw 0 0\n/absent none swap sw 0 0\n");
    // The third argument is the root below which the fstab's names are looked up; the names
    // returned do not carry it. Only a file seen to have holes is left out: `/absent`, which
    // cannot be looked at, stays listed.
    EXPECT_EQ(host_swap_files(dir.file("etc-fstab"), dir.file("no-swaps"), dir.str()),
              (std::vector<std::string>{"/dense", "/absent"}));
}

TEST(SwapFiles, AnFstabNameThroughALinkIsTheFileItselfInsideTheRoot) {
    const test::TempDir dir("vx-swap-links");
    std::filesystem::create_directories(dir.path() / "var/sw");
    std::filesystem::create_directories(dir.path() / "etc");
    test::write_file(dir.file("var/sw/target"), std::string(8192, 'S'));
    // An absolute target is read below the root, and ".." never climbs above it.
    std::filesystem::create_symlink("/var/sw/target", dir.path() / "var/swaplink");
    // Here the link is a folder in the middle of the name, so each component has to be resolved,
    // not just the last: `/var/linked/target` becomes `/var/sw/target`.
    std::filesystem::create_symlink("sw", dir.path() / "var/linked");
    std::filesystem::create_symlink("../../../../../var/sw/target", dir.path() / "var/climbing");
    // A link to itself never resolves. The expected list keeps such a name as the fstab writes it,
    // so the lookup must end without looping or throwing.
    std::filesystem::create_symlink("/var/loop", dir.path() / "var/loop");
    test::write_file(dir.file("etc/fstab"),
                     "/var/swaplink none swap sw 0 0\n/var/linked/target none swap sw 0 0\n"
                     "/var/climbing none swap sw 0 0\n/var/loop none swap sw 0 0\n");
    // Three of the four names lead to one file and fold into a single entry, so duplicates are
    // judged after links are resolved.
    EXPECT_EQ(host_swap_files(dir.file("etc/fstab"), dir.file("no-swaps"), dir.str()),
              (std::vector<std::string>{"/var/sw/target", "/var/loop"}));
}

TEST(SwapFiles, TheStoresCopyIsFilledAndKeepsItsTimes) {
    const test::TempDir dir("vx-swap-copies");
    std::filesystem::create_directories(dir.path() / "store/var");
    const std::string copy = dir.file("store/var/swap");
    {
        const base::Fd fd(::open(copy.c_str(), O_WRONLY | O_CREAT, 0600));
        ASSERT_TRUE(fd.valid());
        // The ten bytes end at 4086 + 10 = 4096, where a swap area with 4 KiB pages keeps its
        // signature. The rest, up to 8 MiB, stays a hole to be filled.
        ASSERT_EQ(::pwrite(fd.get(), "SWAPSPACE2", 10, 4086), 10);
        ASSERT_EQ(::ftruncate(fd.get(), 8 << 20), 0);
    }
    const struct timespec times[2] = {{1000, 0}, {2000, 0}};
    // The times are set after the writes, which would otherwise move the modification time on.
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
    struct stat before {};
    ASSERT_EQ(::stat(copy.c_str(), &before), 0);
    if (before.st_blocks * 512 >= before.st_size)
        GTEST_SKIP() << "the file system here keeps no holes";
    std::filesystem::create_symlink("var", dir.path() / "store/linked");
    const base::Fd store(::open(dir.file("store").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(store.valid());
    // Only an absent copy is passed over in silence: one that lies through a link is not filled
    // through it, and one that cannot be opened is named.
    EXPECT_EQ(fill_swap_copies(store.get(), {"/var/swap", "/absent", "/linked/swap", "/var/swap/below"}),
              (std::vector<std::string>{"/linked/swap: its copy lies through a link in the store",
                                        "/var/swap/below: Not a directory"}));
    struct stat after {};
    ASSERT_EQ(::stat(copy.c_str(), &after), 0);
    // Whole means at least 8388608 / 512 = 16384 blocks. The size, the modification time and the
    // signature must come through the filling unchanged.
    EXPECT_GE(after.st_blocks * 512, after.st_size);
    EXPECT_EQ(after.st_size, 8 << 20);
    EXPECT_EQ(after.st_mtim.tv_sec, 2000);
    EXPECT_EQ(test::read_file(copy).substr(4086, 10), "SWAPSPACE2");
}

}  // namespace
}  // namespace vx::common
