/*
 * Runs write_new_file on real temporary folders: it must create the file with the content and mode
 * asked for, and fail with EEXIST when the path is already taken, be it by a file, a link or a
 * link to nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.hpp"
#include "support/files.hpp"

namespace vx::base::fs {
namespace {

TEST(WriteNewFile, WritesANewFileWithTheModeLessTheUmask) {
    test::TempDir dir("vx-write-new");
    const test::Umask mask(022);
    const auto path = dir.path() / "list";
    write_new_file(path, "/etc/hosts\n/etc/passwd\n", 0600);
    EXPECT_EQ(test::read_file(path), "/etc/hosts\n/etc/passwd\n");
    EXPECT_EQ(test::mode_of(path), 0600u);
    write_new_file(dir.path() / "wide", "", 0666);
    // 0666 under umask 022 leaves 0644, while the 0600 above has no bit the mask could clear.
    EXPECT_EQ(test::mode_of(dir.path() / "wide"), 0644u);
}

TEST(WriteNewFile, RefusesAnExistingEntryOrLink) {
    test::TempDir dir("vx-write-new");
    const auto target = dir.path() / "target";
    test::write_file(target, "keep");
    std::filesystem::create_symlink(target, dir.path() / "link");
    for (const auto& path : {target, dir.path() / "link", dir.path() / "dangling"}) {
        if (path.filename() == "dangling")
            std::filesystem::create_symlink(dir.path() / "nothing", path);
        try {
            write_new_file(path, "new");
            ADD_FAILURE() << path << " was written";
        } catch (const OsError& error) {
            EXPECT_EQ(error.errnum(), EEXIST) << path;
        }
    }
    EXPECT_EQ(test::read_file(target), "keep");
    // Following the dangling link would have created its target, so its absence shows the link was
    // not written through.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "nothing"));
    EXPECT_THROW(write_new_file(dir.path() / "missing/list", "x"), OsError);
}

}  // namespace
}  // namespace vx::base::fs
