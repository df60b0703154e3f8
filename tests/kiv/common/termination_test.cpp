// The lock record's release and the log file's modes (the lock itself, the clean-up of the
// temporary lists and the signals: termination_sandbox_test.sh).
#include "kiv/common/termination.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/kiv_test_support.hpp"
#include "kiv/model/lock_record.hpp"

namespace vx::kiv {
namespace {

using Lines = std::vector<std::string>;

// The descriptor is handed to the shared record by hold, and lockfile_release works on that
// record, so no argument is passed.
TEST(LockfileRelease, UnlocksOnceAndThenDoesNothing) {
    vx::test::TempDir dir("vx_kiv_lock");
    const std::string lock = dir.str() + "/kiv.lock";
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    kiv_lock().hold(fd);
    testing::KivLog captured;
    lockfile_release();
    // -1 marks an empty record, which is why the second release below has nothing to do and logs
    // nothing.
    EXPECT_EQ(kiv_lock().text(), "-1");
    lockfile_release();
    EXPECT_EQ(captured.lines(), Lines{});
    // A flock belongs to one opening of the file, so a second opening gets the lock only if the
    // first has really let go.
    const int other = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    // Release gives up the lock but does not delete the lock file.
    EXPECT_TRUE(std::filesystem::exists(lock));
}

TEST(LockfileRelease, AFailureKeepsTheRecord) {
    // 9999 is taken as a number that is not open, so unlocking fails with errno 9.
    kiv_lock().hold(9999);
    testing::KivLog captured;
    lockfile_release();
    EXPECT_EQ(kiv_lock().text(), "9999");
    EXPECT_EQ(captured.lines(), Lines{"ERROR:flock and close kiv lock fd: 9999 failed, [Errno 9] Bad file descriptor"});
    // The record outlives this test, so the bad number must be cleared before other code releases
    // it.
    kiv_lock().clear();
}

// The mode goes from 0600 to 0640 on init and to 0440 on recover, and a later init can open it up
// again.
TEST(LogFileModes, SetWhenTheFileExistsOnly) {
    log().debug("the log file exists from the first line on");
    const std::string file = log_file();
    EXPECT_EQ(vx::test::lmode_of(file), 0600u);
    log_file_init();
    EXPECT_EQ(vx::test::lmode_of(file), 0640u);
    log_file_recover();
    EXPECT_EQ(vx::test::lmode_of(file), 0440u);
    log_file_init();
    const std::string kept = file + ".kept";
    // Moving the log away leaves its path empty; neither call may then create a file there.
    std::filesystem::rename(file, kept);
    log_file_init();
    log_file_recover();
    EXPECT_FALSE(std::filesystem::exists(file));
    // The log is put back, and the first line must still be in it.
    std::filesystem::rename(kept, file);
    EXPECT_NE(vx::test::read_text(file).find("the log file exists from the first line on"), std::string::npos);
}

}  // namespace
}  // namespace vx::kiv
