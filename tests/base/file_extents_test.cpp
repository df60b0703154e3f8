// The map of a file's extents: a plain file's data is its own, a sparse file's holes hold
// nothing, a file of more extents than one read takes is mapped whole, and a file system that
// keeps no map says so.
#include "base/file_extents.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "base/fd.hpp"
#include "base/fs.hpp"
#include "support/files.hpp"

namespace vx::base::extents {
namespace {

// Writes `runs` runs of `run` bytes, one each `every` bytes, into a file `length` bytes long,
// flushed; its descriptor open for reading.
Fd laid(const std::string& path, off_t length, int runs, std::size_t run, off_t every) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd.valid());
    const std::string data(run, 'd');
    for (int i = 0; i < runs; ++i)
        EXPECT_EQ(::pwrite(fd.get(), data.data(), run, i * every), static_cast<ssize_t>(run));
    EXPECT_EQ(::ftruncate(fd.get(), length), 0);
    EXPECT_EQ(::fsync(fd.get()), 0);
    return fd;
}

TEST(FileExtents, OwnDataHolesAndLongMaps) {
    test::TempDir dir("vx-extents");
    struct statfs where {};
    ASSERT_EQ(::statfs(dir.str().c_str(), &where), 0);
    const off_t block = static_cast<off_t>(where.f_bsize);
    struct Case {
        const char* name;
        off_t length;
        int runs;
        std::size_t run;
        off_t every;
        std::uint64_t data;  // the bytes of the blocks its data lies in
    };
    const Case cases[] = {
        {"empty", 0, 0, 0, 0, 0},
        {"plain", 300 * 1024, 1, 300 * 1024, 0, static_cast<std::uint64_t>((300 * 1024 + block - 1) / block * block)},
        {"sparse", 64 << 20, 2, 4096, 32 << 20, static_cast<std::uint64_t>(2 * ((4096 + block - 1) / block * block))},
        // (more extents than one read maps: each run apart from the next)
        {"many-runs", 700 * 4 * block, 700, 1, 4 * block, static_cast<std::uint64_t>(700 * block)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        const Fd fd = laid(path, c.length, c.runs, c.run, c.every);
        FileExtents extents;
        try {
            extents = read(fd.get(), path.c_str());
        } catch (const fs::OsError& e) {
            if (e.errnum() == EOPNOTSUPP)
                GTEST_SKIP() << "the temporary folder's file system keeps no map of extents";
            throw;
        }
        EXPECT_EQ(extents.own, c.data);
        EXPECT_EQ(extents.shared, 0u);
        EXPECT_EQ(extents.encoded, 0u);
        EXPECT_EQ(extents.frees(), c.data);
        struct stat st {};
        ASSERT_EQ(::fstat(fd.get(), &st), 0);
        EXPECT_LE(extents.frees(), static_cast<std::uint64_t>(st.st_blocks) * 512);
    }
    // What is encoded frees nothing that can be told, the rest as it lies.
    FileExtents mixed;
    mixed.own = 8192;
    mixed.shared = 4096;
    EXPECT_EQ(mixed.frees(), 8192u);
    mixed.encoded = 131072;
    EXPECT_EQ(mixed.frees(), 0u);
}

TEST(FileExtents, AFileSystemWithoutMapsSaysSo) {
    struct statfs shm {};
    if (::statfs("/dev/shm", &shm) != 0 || shm.f_type != 0x01021994)
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    const std::string path = "/dev/shm/vx-extents-" + std::to_string(::getpid());
    const Fd fd = laid(path, 8192, 1, 8192, 0);
    ::unlink(path.c_str());
    try {
        read(fd.get(), path.c_str());
        FAIL() << "a tmpfs file mapped";
    } catch (const fs::OsError& e) {
        EXPECT_EQ(e.errnum(), EOPNOTSUPP);
        EXPECT_EQ(e.path(), path);
    }
}

}  // namespace
}  // namespace vx::base::extents
