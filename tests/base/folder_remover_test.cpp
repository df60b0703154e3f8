// The remover: a held folder emptied through descriptors (a kept file aside), links removed as links, a folder swapped
// for a link while held still the one emptied, removal below it that never follows a link, and
// what an emptying would free, measured beforehand.
#include "base/folder_remover.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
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

// Sets or clears chattr's flag `flag` of `path`; false where the file system or this process
// cannot.
bool set_flag(const sfs::path& path, int flag, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags = on ? flags | flag : flags & ~flag, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0)
        ::close(fd);
    return done;
}

TEST(FolderRemover, WhatTheEmptyingCannotRemoveIsFoundBeforehandAndLostFoundStays) {
    test::TempDir dir("vx-remover-fixed");
    sfs::create_directories(dir / "store/lost+found");
    sfs::create_directories(dir / "store/etc/log");
    test::write_file(dir / "store/lost+found/#12", "found");
    test::write_file(dir / "store/etc/vxapp.conf", "x");
    test::write_file(dir / "store/etc/log/messages", "x");
    const Held store(dir / "store");
    EXPECT_EQ(unremovable_entry(store.fd(), dir.file("store")), std::nullopt);
    if (!set_flag(dir / "store/etc/vxapp.conf", FS_IMMUTABLE_FL, true))
        GTEST_SKIP() << "no chattr +i here";
    EXPECT_EQ(unremovable_entry(store.fd(), dir.file("store")), dir.file("store/etc/vxapp.conf") + " (immutable)");
    ASSERT_TRUE(set_flag(dir / "store/etc/vxapp.conf", FS_IMMUTABLE_FL, false));
    ASSERT_TRUE(set_flag(dir / "store/etc/log", FS_APPEND_FL, true));
    EXPECT_EQ(unremovable_entry(store.fd(), dir.file("store")), dir.file("store/etc/log") + " (append-only)");
    ASSERT_TRUE(set_flag(dir / "store/etc/log", FS_APPEND_FL, false));
    // The top's lost+found stays, emptied; one deeper goes as any folder does.
    sfs::create_directories(dir / "store/etc/lost+found");
    EXPECT_EQ(empty_folder(store.fd(), dir.file("store"), true), std::nullopt);
    EXPECT_EQ(test::tree(dir / "store"), (std::vector<std::string>{"lost+found"}));
    EXPECT_EQ(empty_folder(store.fd(), dir.file("store")), std::nullopt);
    EXPECT_TRUE(sfs::is_empty(dir / "store"));
}

// A tree wide enough that its walks share it among threads: 40 package folders of files and of a
// folder of files each below usr/share, a folder of each below etc beside the kept mark's, and a
// top lost+found with a folder in it.
void lay_wide_tree(const sfs::path& store) {
    sfs::create_directories(store / "lost+found/#13");
    test::write_file(store / "lost+found/#13/#14", "found");
    sfs::create_directories(store / "etc/pev");
    test::write_file(store / "etc/pev/pev.conf", "[backup]\n");
    test::write_file(store / "etc/passwd", "x");
    for (int i = 0; i < 40; ++i) {
        const std::string name = "p" + std::to_string(i);
        const sfs::path package = store / "usr/share" / name;
        sfs::create_directories(package / "doc");
        sfs::create_directories(store / "etc" / name);
        test::write_file(store / "etc" / name / "conf", "x");
        for (int f = 0; f < 3; ++f) {
            test::write_file(package / ("f" + std::to_string(f)), "x");
            test::write_file(package / "doc" / ("d" + std::to_string(f)), "x");
        }
    }
}

// Shared among threads or not, the look beforehand names the one entry that cannot go wherever it
// lies, and the emptying removes all else, keeps what it keeps and names that entry too.
TEST(FolderRemover, AWideTreeIsLookedThroughAndEmptiedAsOneWalkWould) {
    const struct {
        std::string entry;
        int flag;
        std::string shown;
    } cases[] = {
        {"", 0, ""},
        {"etc/passwd", FS_IMMUTABLE_FL, " (immutable)"},
        {"usr/share/p7", FS_APPEND_FL, " (append-only)"},
        {"usr/share/p31/doc/d2", FS_IMMUTABLE_FL, " (immutable)"},
        {"usr/share/p39/doc", FS_APPEND_FL, " (append-only)"},
        {"etc/p20/conf", FS_IMMUTABLE_FL, " (immutable)"},
    };
    for (const auto& c : cases) {
        test::TempDir dir("vx-remover-wide");
        lay_wide_tree(dir / "store");
        const Held store(dir / "store");
        const std::string shown = dir.file("store");
        if (!c.entry.empty() && !set_flag(dir / "store" / c.entry, c.flag, true))
            GTEST_SKIP() << "no chattr here";
        const std::optional<std::string> found = unremovable_entry(store.fd(), shown);
        const std::optional<std::string> failure = empty_folder(store.fd(), shown, true, "etc/pev/pev.conf");
        if (!c.entry.empty()) {
            ASSERT_TRUE(set_flag(dir / "store" / c.entry, c.flag, false));
        }
        const std::vector<std::string> left = test::tree(dir / "store");
        if (c.entry.empty()) {
            EXPECT_EQ(found, std::nullopt);
            EXPECT_EQ(failure, std::nullopt);
            EXPECT_EQ(left, (std::vector<std::string>{"etc", "etc/pev", "etc/pev/pev.conf", "lost+found"}));
            continue;
        }
        EXPECT_EQ(found, dir.file("store/" + c.entry) + c.shown);
        ASSERT_TRUE(failure.has_value()) << c.entry;
        EXPECT_NE(failure->find(dir.file("store/" + c.entry)), std::string::npos) << *failure;
        // What is left is the entry, what an append-only folder holds, the folders on their way
        // and what the emptying keeps.
        for (const std::string& path : left)
            EXPECT_TRUE(path.starts_with("etc/pev") || path == "etc" || path == "lost+found" || path == "usr" ||
                        path == "usr/share" || c.entry.starts_with(path) || path.starts_with(c.entry))
                << c.entry << ": " << path;
        EXPECT_EQ(test::read_file(dir / "store/etc/pev/pev.conf"), "[backup]\n");
        EXPECT_TRUE(sfs::is_empty(dir / "store/lost+found"));
    }
}

TEST(FolderRemover, AKeptFileStaysWithTheFoldersOnItsWayAndAllElseGoes) {
    test::TempDir dir("vx-remover-kept");
    lay_tree(dir);
    sfs::create_directories(dir / "store/etc/pev/old");
    test::write_file(dir / "store/etc/pev/pev.conf", "[backup]\n");
    test::write_file(dir / "store/etc/pev/other", "x");
    test::write_file(dir / "store/etc/passwd", "x");
    const Held store(dir / "store");
    EXPECT_EQ(empty_folder(store.fd(), dir.file("store"), true, "etc/pev/pev.conf"), std::nullopt);
    EXPECT_EQ(test::tree(dir / "store"), (std::vector<std::string>{"etc", "etc/pev", "etc/pev/pev.conf"}));
    EXPECT_EQ(test::read_file(dir / "store/etc/pev/pev.conf"), "[backup]\n");
    // Kept only as a regular file: a folder or link of its name goes as any entry does.
    sfs::remove(dir / "store/etc/pev/pev.conf");
    sfs::create_directories(dir / "store/etc/pev/pev.conf/inner");
    EXPECT_EQ(empty_folder(store.fd(), dir.file("store"), true, "etc/pev/pev.conf"), std::nullopt);
    EXPECT_EQ(test::tree(dir / "store"), (std::vector<std::string>{"etc", "etc/pev"}));
    sfs::remove_all(dir / "store/etc");
    sfs::create_directories(dir / "store/etc");
    sfs::create_symlink(dir / "outside", dir / "store/etc/pev");
    EXPECT_EQ(empty_folder(store.fd(), dir.file("store"), true, "etc/pev/pev.conf"), std::nullopt);
    EXPECT_EQ(test::tree(dir / "store"), (std::vector<std::string>{"etc"}));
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

// `levels` folders "d" one inside the other below `top`; at the level `at` also a link to
// `outside` and an empty folder "m".
void lay_deep_tree(const sfs::path& top, int levels, int at, const sfs::path& outside) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 1; level <= levels; ++level) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        if (level == at) {
            ASSERT_EQ(::symlinkat(outside.c_str(), fd, "link"), 0);
            ASSERT_EQ(::mkdirat(fd, "m", 0755), 0);
        }
    }
    ::close(fd);
}

// A tree deeper than the open-file limit is emptied all the same, within the limit (in a child
// whose limit is 1,024); a link inside it is removed as the link and a bind mount deep inside it
// is left whole, named in a short line.
TEST(FolderRemover, ATreeDeeperThanTheOpenFileLimitIsEmptied) {
    constexpr int kLevels = 1500;
    constexpr int kAt = 1200;
    const struct {
        std::string name;
        bool bind;
    } cases[] = {{"link", false}, {"bind mount", true}};
    for (const auto& c : cases) {
        if (c.bind && ::geteuid() != 0)
            continue;
        test::TempDir dir("vx-remover-deep");
        sfs::create_directories(dir / "store");
        sfs::create_directories(dir / "outside");
        test::write_file(dir / "outside/keep", "keep");
        lay_deep_tree(dir / "store", kLevels, kAt, dir / "outside");
        const std::string result = dir.file("result");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int status = 0;
            if (c.bind) {
                std::string m = dir.file("store");
                const int fd = ::open(m.c_str(), O_RDONLY | O_DIRECTORY);
                // The mount point, reached through /proc so that no path is too long.
                int at = fd;
                for (int level = 1; level <= kAt; ++level) {
                    const int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY);
                    ::close(at);
                    at = next;
                }
                const std::string point = "/proc/self/fd/" + std::to_string(::openat(at, "m", O_RDONLY | O_DIRECTORY));
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount(dir.file("outside").c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0)
                    ::_exit(77);
                ::close(at);
            }
            const struct rlimit limit { 1024, 1024 };
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                ::_exit(2);
            const int store = ::open(dir.file("store").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            const std::optional<std::string> failure = empty_folder(store, dir.file("store"));
            test::write_file(result, failure.value_or("none"));
            ::_exit(status);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77)
            continue;  // no mount namespace here
        ASSERT_EQ(WEXITSTATUS(status), 0) << c.name;
        const std::string failure = test::read_file(result);
        EXPECT_EQ(test::read_file(dir / "outside/keep"), "keep") << c.name;
        if (!c.bind) {
            EXPECT_EQ(failure, "none") << c.name;
            EXPECT_TRUE(sfs::is_empty(dir / "store")) << c.name;
            continue;
        }
        EXPECT_TRUE(failure.ends_with("/d/d/m: another file system is mounted there; it is left whole")) << failure;
        EXPECT_EQ(failure.rfind(dir.file("store") + "/d/d/", 0), 0u) << failure;
        EXPECT_LT(failure.size(), 600u) << failure;
        // Out of the child's namespace the bind mount is gone and the rest goes too.
        const Held store(dir / "store");
        EXPECT_EQ(empty_folder(store.fd(), dir.file("store")), std::nullopt);
        EXPECT_TRUE(sfs::is_empty(dir / "store"));
    }
}

// What emptying_frees says an emptying frees is what the emptying then frees, as the file system
// counts it: on a tmpfs of its own (in a child with a mount namespace of its own), files of several
// sizes, a sparse one, a pair of names of one file inside the store (counted once), a file with a
// name outside the store (which the emptying does not free), a long link, a fifo and a chain of
// folders deeper than the folders a walk keeps open, and packages' folders enough to be counted side
// by side, with names of their files in each other's; the store itself is left. Its inodes too. A
// file system mounted inside is neither counted nor entered.
TEST(FolderRemover, WhatAnEmptyingFreesIsMeasuredBeforehand) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a tmpfs of its own needs root";
    test::TempDir dir("vx-remover-frees");
    const std::string result = dir.file("result");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string fs = dir.file("fs");
        sfs::create_directories(fs);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("vxfrees", fs.c_str(), "tmpfs", 0, "size=64m") != 0)
            ::_exit(77);
        const sfs::path store = sfs::path(fs) / "store";
        sfs::create_directories(store / "sub");
        for (int i = 0; i < 9; ++i)
            test::write_file(store / ("f" + std::to_string(i)), std::string(3000 * i * i, 'x'));
        const int sparse = ::open((store / "sparse").c_str(), O_WRONLY | O_CREAT, 0644);
        if (sparse < 0 || ::pwrite(sparse, "x", 1, 8 << 20) != 1)
            ::_exit(2);
        ::close(sparse);
        test::write_file(store / "pair", std::string(70000, 'p'));
        sfs::create_hard_link(store / "pair", store / "sub/pair2");
        test::write_file(sfs::path(fs) / "outside", std::string(90000, 'o'));
        sfs::create_hard_link(sfs::path(fs) / "outside", store / "sub/inside");
        sfs::create_symlink(std::string(3000, 'l'), store / "long-link");
        ::mkfifo((store / "fifo").c_str(), 0600);
        sfs::path deep = store;
        for (int level = 0; level < 3 * 32 + 5; ++level)
            deep /= "d";
        sfs::create_directories(deep);
        test::write_file(deep / "bottom", std::string(50000, 'b'));
        // Wide enough to be counted side by side: a name of each package's file in the next
        // package's folder, and one of them at the top too.
        for (int i = 0; i < 40; ++i) {
            sfs::create_directories(store / "wide" / ("p" + std::to_string(i)));
            test::write_file(store / "wide" / ("p" + std::to_string(i)) / "f", std::string(5000 * i + 1, 'w'));
        }
        for (int i = 0; i < 40; ++i)
            sfs::create_hard_link(store / "wide" / ("p" + std::to_string(i)) / "f",
                                  store / "wide" / ("p" + std::to_string((i + 1) % 40)) / "next");
        sfs::create_hard_link(store / "wide/p5/f", store / "top-name");
        sfs::create_directories(store / "mnt");
        if (::mount("vxinner", (store / "mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
            ::_exit(2);
        test::write_file(store / "mnt/hidden", std::string(200000, 'h'));
        const Held held(store);
        const Freed freed = emptying_frees(held.fd(), store.string());
        if (::umount((store / "mnt").c_str()) != 0)
            ::_exit(2);
        struct statvfs before {};
        struct statvfs after {};
        ::statvfs(fs.c_str(), &before);
        const std::optional<std::string> failure = empty_folder(held.fd(), store.string());
        ::statvfs(fs.c_str(), &after);
        const long long emptied =
            static_cast<long long>(after.f_bavail - before.f_bavail) * static_cast<long long>(after.f_frsize) / 1024;
        test::write_file(
            result, std::to_string(freed.kib) + " " + std::to_string(emptied) + " " + freed.failure.value_or("-") +
                        " " + failure.value_or("-") + " " + std::to_string(sfs::exists(sfs::path(fs) / "outside")) +
                        " " + std::to_string(freed.inodes) + " " + std::to_string(after.f_favail - before.f_favail));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::istringstream words(test::read_file(result));
    long long measured = 0;
    long long emptied = 0;
    std::string measure_failure;
    std::string empty_failure;
    int outside_kept = 0;
    long long inodes = 0;
    long long inodes_emptied = 0;
    words >> measured >> emptied >> measure_failure >> empty_failure >> outside_kept >> inodes >> inodes_emptied;
    EXPECT_EQ(measure_failure, "-");
    EXPECT_EQ(empty_failure, "-");
    EXPECT_EQ(outside_kept, 1);
    EXPECT_GT(measured, 600);
    EXPECT_EQ(measured, emptied);
    // (tmpfs counts each further name of a file as an inode, sub/pair2, sub/inside, the 40 names
    // "next" and top-name here, and the folder of the mount point goes once that is unmounted)
    EXPECT_GT(inodes, 100);
    EXPECT_EQ(inodes + 3 + 41, inodes_emptied);
}

}  // namespace
}  // namespace vx::base::remover
