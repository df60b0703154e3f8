#include "uplift_probe/tool/job_lock.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/exception.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"

namespace vx::probe {
namespace {

using testing::mode_of;
using testing::read_text;
using testing::TempDir;

// The message of the BaseCustomException of taking the lock ("" when it is taken).
std::string refusal(const std::filesystem::path& dir, const std::string& job) {
    try {
        const JobLock lock(dir.string(), job);
        return "";
    } catch (const common::BaseCustomException& e) {
        return e.message();
    }
}

TEST(JobLock, SecondCheckOfAJobFailsAtOnceNamingTheHolder) {
    TempDir tmp;
    const auto dir = tmp / "debug" / "job-1";
    {
        const JobLock first(dir.string(), "job-1");
        EXPECT_EQ(mode_of(dir), 0750u);
        EXPECT_EQ(read_text(dir / JobLock::FILE_NAME), std::to_string(::getpid()) + "\n");
        EXPECT_EQ(refusal(dir, "job-1"), "job job-1 is being checked by process " + std::to_string(::getpid()));
        // Another process is refused the same way; another job is not.
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(refusal(dir, "job-1").starts_with("job job-1 is being checked by process ") ? 0 : 1);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(refusal(tmp / "debug" / "job-2", "job-2"), "");
    }
    // Released with its owner (also when a process ends: the system drops the lock).
    EXPECT_EQ(refusal(dir, "job-1"), "");
}

}  // namespace
}  // namespace vx::probe
