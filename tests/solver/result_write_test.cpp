/*
 * Checks that write_result either replaces a file completely or leaves the old one as it was. Each
 * test works in temporary folders and then looks at the content, the mode and the number of
 * entries, since a forgotten temporary file would show up there.
 */
#include "solver/result_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "solver_test_support.hpp"

namespace vx::solver::test {
namespace {

// Counts the direct entries only, without descending into subfolders.
std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(ResultWrite, ReplacesTheFileWhole) {
    TempDir tmp;
    const fs::path path = tmp / "result";
    // A zero umask removes no permission bits, so the 0640 below must come from write_result
    // itself. The mask belongs to the whole process and is put back at once.
    const mode_t mask = ::umask(0);
    EXPECT_EQ(write_result(path.string(), "first"), WriteFailure::none);
    ::umask(mask);
    EXPECT_EQ(read_file(path), "first");
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));  // the tool's mode, whatever the umask

    // 0604 differs from the 0640 of a new file, so a kept mode can be told from a reset one.
    fs::permissions(path, fs::perms(0604));
    EXPECT_EQ(write_result(path.string(), "second"), WriteFailure::none);
    EXPECT_EQ(read_file(path), "second");
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0604));  // an existing file keeps its mode
    EXPECT_EQ(entries(tmp.path()), 1u);
}

TEST(ResultWrite, TellsWhereItFailed) {
    TempDir tmp;
    fs::create_directory(tmp / "folder");
    EXPECT_FALSE(can_write_result((tmp / "folder").string()));
    EXPECT_EQ(write_result((tmp / "folder").string(), "x"), WriteFailure::open);
    EXPECT_FALSE(can_write_result((tmp / "missing/result").string()));
    EXPECT_EQ(write_result((tmp / "missing/result").string(), "x"), WriteFailure::open);
    EXPECT_TRUE(can_write_result((tmp / "result").string()));
    EXPECT_TRUE(fs::is_empty(tmp / "folder"));

    // Contents that do not fit, as on a full disk: the old file stays.
    write_file(tmp / "result", "old");
    {
        // The text has 16 characters and the limit is 4 bytes. The limit ends with this block.
        const FileSizeLimit limit(4);
        EXPECT_EQ(write_result((tmp / "result").string(), "longer than four"), WriteFailure::close);
    }
    EXPECT_EQ(read_file(tmp / "result"), "old");
    EXPECT_EQ(entries(tmp.path()), 2u);  // folder and result, no temporary
}

TEST(ResultWrite, ReplacesASymbolicLinkItself) {
    TempDir tmp;
    TempDir outside;
    // The target does not exist, so writing through the link would create it in the outside
    // folder.
    fs::create_symlink(outside / "target", tmp / "result");
    EXPECT_EQ(write_result((tmp / "result").string(), "text"), WriteFailure::none);
    EXPECT_FALSE(fs::is_symlink(tmp / "result"));
    EXPECT_EQ(read_file(tmp / "result"), "text");
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

}  // namespace
}  // namespace vx::solver::test
