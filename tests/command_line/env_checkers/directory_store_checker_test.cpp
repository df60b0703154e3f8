/*
 * Exercises DirectoryStoreChecker::execute on temporary folders: the space comparison, the
 * creation of missing folders, the error text and the errors that pass through. A fake free-space
 * reader, which can record the paths it is asked about, makes the sizes exact. space_error turns
 * the checker's own exception into a string, so an empty string means that the check passed. Only
 * the last test gives no reader and so measures the real file system.
 */
#include "command_line/env_checkers/directory_store_checker.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <limits>

#include "base/fs.hpp"
#include "checker_test_support.hpp"
#include "common/exception.hpp"
#include "support/files.hpp"

namespace vx::cli {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// A file system with `blocks` free blocks of `frsize` bytes.
DirectoryStoreChecker::StatvfsReader fake_statvfs(unsigned long blocks, unsigned long frsize,
                                                  std::vector<std::string>* asked = nullptr) {
    // Captures by value, so the reader keeps its own copy of the numbers, but `asked` is a copied
    // pointer: the vector must outlive the reader.
    return [=](const std::string& path) {
        if (asked)
            asked->push_back(path);
        base::fs::FsUsage usage;
        usage.blocks_available = blocks;
        // Twice the available count, so that counting free blocks instead would let 40961 bytes
        // pass on 10 blocks of 4096.
        usage.blocks_free = blocks * 2;
        usage.fragment_size = frsize;
        return usage;
    };
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::string space_error(const std::string& directory, std::int64_t min_space,
                        const DirectoryStoreChecker::StatvfsReader& reader) {
    try {
        DirectoryStoreChecker::execute(directory, min_space, reader);
    } catch (const common::BaseCustomException& e) {
        return e.what();
    }
    // Reached only when execute did not throw; an exception of another type leaves this function
    // and fails the test.
    return {};
}

TEST(DirectoryStoreChecker, FreeSpaceIsAvailableBlocksTimesFragmentSize) {
    TempDir tmp;
    const auto reader = fake_statvfs(10, 4096);  // 40960 bytes
    struct Case {
        std::int64_t min_space;
        bool enough;
    };
    // 10 * 4096 = 40960, so the second case asks one byte too many; exactly equal is still enough.
    for (const Case c : {Case{40960, true}, Case{40961, false}, Case{0, true}, Case{1, true}}) {
        SCOPED_TRACE(c.min_space);
        const std::string err = space_error(tmp.str(), c.min_space, reader);
        EXPECT_EQ(err, c.enough ? "" : "Abnormal exit, error: Not enough space on " + tmp.str());
    }
    // Sizes beyond 64 bits do not wrap around.
    EXPECT_EQ(space_error(tmp.str(), std::numeric_limits<std::int64_t>::max(),
                          fake_statvfs(std::numeric_limits<unsigned long>::max(), 1UL << 20)),
              "");
}

TEST(DirectoryStoreChecker, MissingFolderIsCreatedThenMeasured) {
    TempDir tmp;
    const vx::test::Umask mask(027);
    const fs::path target = tmp.path() / "a" / "b" / "output";
    std::vector<std::string> asked;
    DirectoryStoreChecker::execute(target.string(), 100, fake_statvfs(1, 100, &asked));
    ASSERT_TRUE(fs::is_directory(target));
    // Under umask 027 this and the two expectations for the parents all work out to 0750.
    EXPECT_EQ(mode_of(target), 0750 & ~027);
    EXPECT_EQ(mode_of(tmp.path() / "a"), 0777 & ~027);
    EXPECT_EQ(mode_of(tmp.path() / "a" / "b"), 0777 & ~027);
    // One question, about the target itself and not about a parent.
    EXPECT_EQ(asked, (std::vector<std::string>{target.string()}));

    // A folder made here stays when the space is short.
    const fs::path other = tmp.path() / "short";
    EXPECT_EQ(space_error(other.string(), 101, fake_statvfs(1, 100)),
              "Abnormal exit, error: Not enough space on " + other.string());
    EXPECT_TRUE(fs::is_directory(other));
}

TEST(DirectoryStoreChecker, MessageCarriesThePathAsGiven) {
    TempDir tmp;
    CwdGuard cwd(tmp.path());
    // The relative path is resolved below the guard's folder, while the message keeps the trailing
    // slash.
    EXPECT_EQ(space_error("rel/dir/", 2, fake_statvfs(1, 1)), "Abnormal exit, error: Not enough space on rel/dir/");
    EXPECT_TRUE(fs::is_directory(tmp.path() / "rel" / "dir"));
}

TEST(DirectoryStoreChecker, ExistingFileIsMeasuredNotReplaced) {
    TempDir tmp;
    const fs::path file = tmp.path() / "file";
    std::ofstream(file) << "x";
    std::vector<std::string> asked;
    DirectoryStoreChecker::execute(file.string(), 1, fake_statvfs(1, 1, &asked));
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(asked, (std::vector<std::string>{file.string()}));
}

TEST(DirectoryStoreChecker, CreationErrorsPassThrough) {
    TempDir tmp;
    std::ofstream(tmp.path() / "file") << "x";
    fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "dangling");
    const auto reader = fake_statvfs(1, 1);
    struct Case {
        std::string directory;
        int errnum;
    };
    // A file as parent gives ENOTDIR; a dangling link takes the name without being a folder, hence
    // EEXIST, and nothing can be made below it, hence ENOENT.
    const std::vector<Case> cases{
        {tmp.file("file/sub"), ENOTDIR},
        {tmp.file("dangling"), EEXIST},
        {tmp.file("dangling/sub"), ENOENT},
        {"", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory);
        try {
            DirectoryStoreChecker::execute(c.directory, 1, reader);
            // Does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const base::fs::OsError& e) {
            EXPECT_EQ(e.errnum(), c.errnum) << e.what();
        }
    }
}

TEST(DirectoryStoreChecker, RealFileSystemStatistics) {
    TempDir tmp;
    EXPECT_NO_THROW(DirectoryStoreChecker::execute(tmp.str(), 1));
    EXPECT_THROW(DirectoryStoreChecker::execute(tmp.str(), std::numeric_limits<std::int64_t>::max()),
                 common::BaseCustomException);
}

}  // namespace
}  // namespace vx::cli
