// The completion record of a new system tree: written whole into the folder held open, removed
// through it, never taken from a link, a file of another shape or another record's header.
#include "base/tree_record.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/fd.hpp"
#include "base/fs.hpp"
#include "support/files.hpp"

namespace vx::base::tree_record {
namespace {

namespace sfs = std::filesystem;

Fd held(const std::string& tree) {
    return Fd(::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

TEST(TreeRecord, WrittenIntoTheHeldTreeAndRemovedThroughIt) {
    test::TempDir dir("vx-tree-record");
    const std::string tree = dir.file("ws");
    sfs::create_directory(tree);
    const Fd fd = held(tree);
    EXPECT_EQ(state("the workspace", tree), "the workspace " + tree +
                                                " holds no whole new system: pre-upgrade did not finish there (its "
                                                "completion record " +
                                                tree + "/.pre-upgrade-complete is missing)");
    // The tree's path renamed after the last step: the record lands in the tree that was laid out.
    sfs::rename(tree, dir.file("laid"));
    sfs::create_directory(tree);
    write(fd.get(), tree, "pev", "OTHERS");
    EXPECT_FALSE(present(tree));
    ASSERT_TRUE(present(dir.file("laid")));
    const std::string record = fs::read_file(dir.file("laid") + "/.pre-upgrade-complete");
    ASSERT_TRUE(finished(dir.file("laid")));
    EXPECT_EQ(record, "pre-upgrade-complete 1\nfinished=" + *finished(dir.file("laid")) +
                          "\ntool=pev\nsource=OTHERS\ntree=" + tree + "\n");
    EXPECT_EQ(sfs::status(dir.file("laid") + "/.pre-upgrade-complete").permissions() & sfs::perms::all,
              sfs::perms::owner_read | sfs::perms::owner_write);
    EXPECT_EQ(std::distance(sfs::directory_iterator(dir.file("laid")), sfs::directory_iterator()), 1);
    EXPECT_EQ(state("the new root", dir.file("laid")),
              "the new root " + dir.file("laid") + " holds the whole new system of " + *finished(dir.file("laid")));
    remove(fd.get(), tree);
    EXPECT_FALSE(present(dir.file("laid")));
    remove(fd.get(), tree);  // already gone
}

TEST(TreeRecord, OnlyARegularFileWithItsOwnHeaderCounts) {
    test::TempDir dir("vx-tree-record");
    const std::string tree = dir.file("ws");
    sfs::create_directory(tree);
    const std::string record = tree + "/.pre-upgrade-complete";
    const struct {
        std::string_view content;
        bool whole;
    } cases[] = {
        {"pre-upgrade-complete 1\n", true},
        {"pre-upgrade-complete 1\ntool=kiv\n", true},
        {"pre-upgrade-complete 1", false},  // torn before its line end
        {"", false},
        {"pre-upgrade-complete 2\n", false},
        {"backup-complete 1\n", false},  // a backup's record is no tree's
        {"pre-upgrade-complete 1 \n", false},
    };
    for (const auto& c : cases) {
        test::write_file(record, c.content);
        EXPECT_EQ(present(tree), c.whole) << '"' << c.content << '"';
    }
    test::write_file(dir.file("elsewhere"), "pre-upgrade-complete 1\n");
    sfs::remove(record);
    sfs::create_symlink(dir.file("elsewhere"), record);
    EXPECT_FALSE(present(tree));
    sfs::remove(record);
    sfs::create_directory(record);
    EXPECT_FALSE(present(tree));
    EXPECT_THROW(remove(held(tree).get(), tree), fs::OsError);  // a folder of its name cannot be unlinked
}

}  // namespace
}  // namespace vx::base::tree_record
