#include "base/file_lock.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "support/files.hpp"

// flock, wrapped (this program links with -Wl,--wrap=flock): a test sets a step to run between
// the lock file's open and its lock, as another process would.
namespace vx::base::fs {
namespace {
std::function<void()> before_flock;
}  // namespace
}  // namespace vx::base::fs

extern "C" int __real_flock(int fd, int operation);
extern "C" int __wrap_flock(int fd, int operation) {
    if (vx::base::fs::before_flock)
        vx::base::fs::before_flock();
    return __real_flock(fd, operation);
}

namespace vx::base::fs {
namespace {

namespace stdfs = std::filesystem;

TEST(OwnLockFile, IsMadeWhenAbsentAndTakenOnceAtATime) {
    test::TempDir dir("vx-own-lock");
    const test::Umask mask(022);
    const std::string path = dir.file("pev.lock");
    {
        std::optional<FileLock> first = FileLock::try_take_own_file(path);
        ASSERT_TRUE(first);
        EXPECT_EQ(test::mode_of(path), 0600u);
        EXPECT_FALSE(FileLock::try_take_own_file(path)) << "a second holder";
        first->write_note("process 1, stage backup\n");
        EXPECT_EQ(FileLock::read_note(path), "process 1, stage backup");
    }
    // Let go: the file stays and is taken again.
    EXPECT_TRUE(FileLock::try_take_own_file(path));
    EXPECT_EQ(FileLock::read_note(path), "process 1, stage backup");
}

TEST(OwnLockFile, RefusesWhatIsNoPlainFileOfItsOwn) {
    test::TempDir dir("vx-own-lock");
    const auto host_file = dir.path() / "hostname";
    test::write_file(host_file, "host\n");
    const struct {
        std::string name;
        void (*make)(const stdfs::path& lock, const stdfs::path& host_file);
        std::string why;
    } cases[] = {
        {"hard link", [](const stdfs::path& l, const stdfs::path& h) { stdfs::create_hard_link(h, l); }, "has 2 links"},
        {"symbolic link", [](const stdfs::path& l, const stdfs::path& h) { stdfs::create_symlink(h, l); },
         "is a symbolic link"},
        {"dangling link",
         [](const stdfs::path& l, const stdfs::path& h) { stdfs::create_symlink(h.string() + "x", l); },
         "is a symbolic link"},
        {"folder", [](const stdfs::path& l, const stdfs::path&) { stdfs::create_directory(l); },
         "is not a regular file"},
        {"fifo", [](const stdfs::path& l, const stdfs::path&) { ASSERT_EQ(::mkfifo(l.c_str(), 0600), 0); },
         "is not a regular file"},
    };
    for (const auto& c : cases) {
        const auto lock = dir.path() / "pev.lock";
        stdfs::remove_all(lock);
        c.make(lock, host_file);
        try {
            FileLock::try_take_own_file(lock.string());
            ADD_FAILURE() << c.name << " was taken";
        } catch (const UnsafeLockFile& e) {
            EXPECT_EQ(std::string(e.what()), "the lock file " + lock.string() + " " + c.why) << c.name;
        }
        EXPECT_EQ(test::read_file(host_file), "host\n") << c.name;
        EXPECT_FALSE(stdfs::exists(dir.path() / "hostnamex")) << c.name;
        stdfs::remove_all(lock);
    }
}

TEST(OwnLockFile, TheNoteIsNeverWrittenIntoAFileWithASecondName) {
    test::TempDir dir("vx-own-lock");
    const std::string path = dir.file("pev.lock");
    std::optional<FileLock> lock = FileLock::try_take_own_file(path);
    ASSERT_TRUE(lock);
    lock->write_note("before\n");
    // A second name made while the lock is held: the next note is refused, the file kept.
    stdfs::create_hard_link(path, dir.path() / "other");
    EXPECT_THROW(lock->write_note("process 2, stage backup\n"), UnsafeLockFile);
    EXPECT_EQ(test::read_file(dir.path() / "other"), "before\n");
}

// The file that the path names once locked is the one locked: a file replaced between the open
// and the lock is let go and the new one taken; one replaced at every try is refused.
TEST(OwnLockFile, ALockFileReplacedWhileBeingLockedIsTakenAgain) {
    test::TempDir dir("vx-own-lock");
    const std::string path = dir.file("pev.lock");
    test::write_file(path, "old\n");
    int replaced = 0;
    auto replace = [&] {
        stdfs::remove(path);
        test::write_file(path, "new " + std::to_string(++replaced) + "\n");
    };
    before_flock = [&] {
        if (replaced == 0)
            replace();
    };
    std::optional<FileLock> lock = FileLock::try_take_own_file(path);
    before_flock = nullptr;
    ASSERT_TRUE(lock);
    EXPECT_EQ(replaced, 1);
    struct stat held {
    }, named{};
    ASSERT_EQ(::fstat(lock->fd(), &held), 0);
    ASSERT_EQ(::stat(path.c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino);
    lock.reset();

    before_flock = replace;
    try {
        FileLock::try_take_own_file(path);
        ADD_FAILURE() << "a lock file replaced at every try was taken";
    } catch (const UnsafeLockFile& e) {
        EXPECT_EQ(std::string(e.what()), "the lock file " + path + " was replaced 10 times while it was being locked");
    }
    before_flock = nullptr;
}

// The folder that holds the lock file is locked too: a second holder is refused while the first
// runs even when the file was removed or replaced under it, and the lock is taken once it has let
// go.
TEST(OwnLockFile, ASecondHolderIsRefusedAfterTheFileWasRemoved) {
    const struct {
        std::string name;
        void (*change)(const std::string& path);
    } cases[] = {
        {"removed", [](const std::string& path) { stdfs::remove(path); }},
        {"replaced",
         [](const std::string& path) {
             stdfs::remove(path);
             test::write_file(path, "");
         }},
    };
    for (const auto& c : cases) {
        test::TempDir dir("vx-own-lock");
        const std::string path = dir.file("pev.lock");
        {
            std::optional<FileLock> first = FileLock::try_take_own_file(path);
            ASSERT_TRUE(first) << c.name;
            c.change(path);
            EXPECT_FALSE(FileLock::try_take_own_file(path)) << c.name;
            const int handed = first->release();
            EXPECT_FALSE(FileLock::try_take_own_file(path)) << c.name << ": the folder's lock stays with the process";
            ::close(handed);
        }
    }
    test::TempDir dir("vx-own-lock");
    const std::string path = dir.file("pev.lock");
    {
        std::optional<FileLock> first = FileLock::try_take_own_file(path);
        ASSERT_TRUE(first);
        stdfs::remove(path);
    }
    EXPECT_TRUE(FileLock::try_take_own_file(path)) << "taken once the first let go";
}

}  // namespace
}  // namespace vx::base::fs
