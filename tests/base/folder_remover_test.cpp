// The remover: a held folder emptied through descriptors, links removed as links, a folder swapped
// for a link while held still the one emptied, and removal below it that never follows a link.
#include "base/folder_remover.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "support/files.hpp"
#include "support/unit_helpers.hpp"

namespace vx::base::remover {
namespace {

namespace sfs = std::filesystem;

class Held {
  public:
    explicit Held(const sfs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW)) {}
    ~Held() { ::close(fd_); }
    int fd() const { return fd_; }

  private:
    int fd_;
};

// A tree of every kind of entry, and beside it a folder that links from the tree lead to.
void lay_tree(const test::TempDir& dir) {
    sfs::create_directories(dir / "store/a/b/c");
    sfs::create_directories(dir / "outside/deep");
    test::write_file(dir / "outside/deep/keep", "keep");
    test::write_file(dir / "store/a/b/c/file", "x");
    test::write_file(dir / "store/.hidden", "");
    sfs::create_directory_symlink(dir / "outside", dir / "store/a/to-outside");
    sfs::create_directory_symlink(dir / "outside", dir / "store/to-outside");
    sfs::create_symlink(dir / "missing", dir / "store/dangling");
    ASSERT_EQ(::mkfifo((dir / "store/a/fifo").c_str(), 0600), 0);
    sfs::create_hard_link(dir / "outside/deep/keep", dir / "store/hard");
}

TEST(FolderRemover, EmptiesTheHeldFolderAndRemovesLinksAsLinks) {
    test::TempDir dir("vx-remover");
    lay_tree(dir);
    const std::vector<std::string> outside = test::tree(dir / "outside");
    const Held store(dir / "store");
    EXPECT_EQ(empty_folder(store.fd(), dir.file("store")), std::nullopt);
    EXPECT_TRUE(sfs::is_empty(dir / "store"));
    EXPECT_EQ(test::tree(dir / "outside"), outside);
    EXPECT_EQ(test::read_file(dir / "outside/deep/keep"), "keep");
}

TEST(FolderRemover, AFolderSwappedForALinkWhileHeldIsStillTheOneEmptied) {
    test::TempDir dir("vx-remover-swap");
    lay_tree(dir);
    const std::vector<std::string> outside = test::tree(dir / "outside");
    const Held store(dir / "store");
    // What a path-led removal would follow: the store's name now leads to the other folder.
    sfs::rename(dir / "store", dir / "moved");
    sfs::create_directory_symlink(dir / "outside", dir / "store");
    EXPECT_EQ(empty_folder(store.fd(), dir.file("store")), std::nullopt);
    EXPECT_TRUE(sfs::is_empty(dir / "moved"));
    EXPECT_EQ(test::tree(dir / "outside"), outside);
}

TEST(FolderRemover, RemovalBelowTheFolderNeverFollowsALink) {
    test::TempDir dir("vx-remover-below");
    lay_tree(dir);
    const std::vector<std::string> outside = test::tree(dir / "outside");
    const Held store(dir / "store");
    const std::string shown = dir.file("store");
    // A parent on the way that is a link: refused, nothing reached through it.
    const std::optional<std::string> through = remove_below(store.fd(), "to-outside/deep", shown);
    ASSERT_TRUE(through.has_value());
    EXPECT_EQ(through->rfind(shown + "/to-outside/deep: ", 0), 0u) << *through;
    EXPECT_EQ(test::tree(dir / "outside"), outside);
    EXPECT_FALSE(id_below(store.fd(), "to-outside/deep").has_value());
    EXPECT_EQ(open_below(store.fd(), "to-outside/deep/keep", O_RDONLY), -1);
    EXPECT_EQ(open_below(store.fd(), "a/../to-outside", O_RDONLY | O_DIRECTORY), -1);
    // The link itself, a folder and a missing entry.
    struct stat link {};
    ASSERT_EQ(::lstat((dir / "store/to-outside").c_str(), &link), 0);
    EXPECT_EQ(id_below(store.fd(), "to-outside"), (FileId{link.st_dev, link.st_ino}));
    EXPECT_EQ(remove_below(store.fd(), "to-outside", shown), std::nullopt);
    EXPECT_FALSE(sfs::exists(sfs::symlink_status(dir / "store/to-outside")));
    EXPECT_EQ(remove_below(store.fd(), "a/b", shown), std::nullopt);
    EXPECT_FALSE(sfs::exists(dir / "store/a/b"));
    EXPECT_TRUE(sfs::exists(dir / "store/a/fifo"));
    EXPECT_EQ(remove_below(store.fd(), "a/missing", shown), std::nullopt);
    EXPECT_EQ(remove_below(store.fd(), "missing/x", shown), std::nullopt);
    EXPECT_EQ(test::tree(dir / "outside"), outside);
    EXPECT_EQ(names(store.fd()).size(), 4u);  // a, .hidden, dangling, hard
}

TEST(FolderRemover, WhatCannotGoIsNamedAndTheRestGoes) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root removes from a read-only folder";
    test::TempDir dir("vx-remover-denied");
    sfs::create_directories(dir / "store/locked");
    test::write_file(dir / "store/locked/kept", "");
    test::write_file(dir / "store/free", "");
    sfs::permissions(dir / "store/locked", sfs::perms::owner_read | sfs::perms::owner_exec);
    const Held store(dir / "store");
    const std::optional<std::string> failure = empty_folder(store.fd(), dir.file("store"));
    sfs::permissions(dir / "store/locked", sfs::perms::owner_all);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, dir.file("store/locked/kept") + ": Permission denied");
    EXPECT_FALSE(sfs::exists(dir / "store/free"));
}

}  // namespace
}  // namespace vx::base::remover
