// The lock of a store for one run: another process that holds it refuses this one (by path and
// through a held descriptor, also when the store is reached by another name, also when its pid
// in another namespace is this one's), this process may ask again, and a folder that is not there
// is nothing to hold.
#include "base/store_lock.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/file_lock.hpp"
#include "base/process.hpp"
#include "support/files.hpp"

namespace vx::base::store_lock {
namespace {

namespace sfs = std::filesystem;

TEST(StoreLock, OneRunAtATimeHoldsAStore) {
    test::TempDir dir("vx-store-lock");
    const std::string store = dir.file("store");
    sfs::create_directories(store);
    sfs::create_directories(dir / "other");
    sfs::create_directory_symlink(store, dir / "link");
    // Another run holds the store until told to end.
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t run = ::fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        const bool held = !hold(store) && !hold(store);
        char c = held ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        ::_exit(held ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y') << "the first run could not hold the store twice";
    const std::string refused =
        " is in use by another backup or restore (it holds the lock of the store's folder, which moving the tools' "
        "folders aside does not free); nothing was changed: wait for it to end, then run again";
    EXPECT_EQ(hold(store).value_or(""), "the store " + store + refused);
    EXPECT_EQ(hold(dir.file("link")).value_or(""), "the store " + dir.file("link") + refused);
    const int fd = ::open(store.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(hold(fd, store).value_or(""), "the store " + store + refused);
    EXPECT_EQ(hold(dir.file("other")), std::nullopt);
    EXPECT_EQ(hold(dir.file("missing")), std::nullopt);
    (void)!::write(done[1], &c, 1);
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, 0), run);
    EXPECT_EQ(status, 0);
    // Once that run is gone this one holds it, through the descriptor, and the lock outlives it.
    EXPECT_EQ(hold(fd, store), std::nullopt);
    ::close(fd);
    EXPECT_EQ(hold(store), std::nullopt);
    // (another program: a forked copy of this one would share the lock)
    EXPECT_EQ(process::run({"flock", "-n", "-E", "3", store, "true"}).status, 3)
        << "another program took the store this one holds";
    // A folder this process has locked otherwise (the stage lock's folder, named as the store) is
    // its own too.
    sfs::create_directories(dir / "tool");
    const std::optional<fs::FileLock> tool = fs::FileLock::try_take(dir.file("tool"), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(tool);
    EXPECT_EQ(hold(dir.file("tool")), std::nullopt);
}

// A holder in another pid namespace whose number there is this process's own: the lock is still
// another run's. The holder is pid 1 of a namespace whose /proc this process reads (so /proc/locks
// names it 1), and this process is pid 1 of a namespace below it.
TEST(StoreLock, AHolderInAnotherPidNamespaceIsNotThisProcess) {
    test::TempDir dir("vx-store-lock-ns");
    const std::string store = dir.file("store");
    sfs::create_directories(store);
    const pid_t outer = ::fork();
    ASSERT_GE(outer, 0);
    if (outer == 0) {
        // Exit 77: this machine lets no new namespace be made here.
        if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(77);
        const auto reaped = [](pid_t pid) {
            int status = 0;
            if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
                return 3;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
        };
        const pid_t holder = ::fork();
        if (holder == 0) {
            // pid 1 here, with a /proc of this namespace.
            const int fd = ::open(store.c_str(), O_RDONLY | O_DIRECTORY);
            if (::mount("proc", "/proc", "proc", 0, nullptr) != 0 || fd < 0 || ::flock(fd, LOCK_EX) != 0)
                ::_exit(77);
            const pid_t inner = ::fork();
            if (inner == 0) {
                ::close(fd);
                if (::unshare(CLONE_NEWPID) != 0)
                    ::_exit(77);
                const pid_t run = ::fork();
                if (run == 0) {
                    // pid 1 again, in the namespace below: the holder's number in /proc/locks.
                    const std::optional<Refusal> refused = try_hold(store);
                    ::_exit(::getpid() != 1 ? 77 : refused && refused->in_use ? 0 : 1);
                }
                ::_exit(reaped(run));
            }
            ::_exit(reaped(inner));
        }
        ::_exit(reaped(holder));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(outer, &status, 0), outer);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no pid namespace can be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a holder in another pid namespace was taken for this process";
}

}  // namespace
}  // namespace vx::base::store_lock
