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
    ASSERT_TRUE(sfs::is_regular_file(dir.file("laid") + "/.pre-upgrade-complete"));
    const std::string record = fs::read_file(dir.file("laid") + "/.pre-upgrade-complete");
    const std::string time = record.substr(record.find("finished=") + 9, 20);
    EXPECT_EQ(record, "pre-upgrade-complete 1\nfinished=" + time + "\ntool=pev\nsource=OTHERS\ntree=" + tree + "\n");
    EXPECT_EQ(sfs::status(dir.file("laid") + "/.pre-upgrade-complete").permissions() & sfs::perms::all,
              sfs::perms::owner_read | sfs::perms::owner_write);
    EXPECT_EQ(std::distance(sfs::directory_iterator(dir.file("laid")), sfs::directory_iterator()), 1);
    // Where it lies now its tree= names another folder: no record of that tree.
    EXPECT_FALSE(present(dir.file("laid")));
    EXPECT_EQ(state("the new root", dir.file("laid")),
              "the new root " + dir.file("laid") + " holds no whole new system: its completion record " +
                  dir.file("laid") + "/.pre-upgrade-complete is that of another tree (" + tree + ")");
    // Back at the path it names, it is the tree's.
    sfs::remove(tree);
    sfs::rename(dir.file("laid"), tree);
    ASSERT_TRUE(present(tree));
    EXPECT_EQ(finished(tree), time);
    EXPECT_EQ(state("the new root", tree), "the new root " + tree + " holds the whole new system of " + time);
    remove(fd.get(), tree);
    EXPECT_FALSE(present(tree));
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
        // Its tree= line (the first) names this tree, spelled as the tools spell it or not, or another.
        {"pre-upgrade-complete 1\ntree={ws}\n", true},
        {"pre-upgrade-complete 1\ntree={ws}/\n", true},
        {"pre-upgrade-complete 1\ntree={ws}/./\n", true},
        {"pre-upgrade-complete 1\ntree=\n", true},  // names none
        {"pre-upgrade-complete 1\nfinished=2026-12-29T01:23:45Z\ntree={ws}-old\n", false},
        {"pre-upgrade-complete 1\ntree=/opt/Velantrimox-upgrade/workspace\n", false},
        {"pre-upgrade-complete 1\ntree={ws}-old\ntree={ws}\n", false},
        {"pre-upgrade-complete 1\ntree=ws\n", false},
    };
    for (const auto& c : cases) {
        std::string content(c.content);
        for (std::size_t at; (at = content.find("{ws}")) != std::string::npos;)
            content.replace(at, 4, tree);
        test::write_file(record, content);
        EXPECT_EQ(present(tree), c.whole) << '"' << content << '"';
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
