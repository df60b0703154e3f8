#include "base/progress.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <string>

namespace vx::base::progress {
namespace {

std::string drain(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(got));
    return out;
}

TEST(Progress, LineText) {
    EXPECT_EQ(line(10, 3), "\r current/total: 3 / 10 ");
    EXPECT_EQ(line(10, 10), "\r current/total: 10 / 10 \n");
}

TEST(Progress, ADisabledDisplayWritesNothing) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    Display display(p[1], false);
    for (int i = 1; i <= 2000; ++i)
        display.update(2000, i);
    ::close(p[1]);
    EXPECT_EQ(drain(p[0]), "");
    ::close(p[0]);
}

TEST(Progress, UpdatesAreThinnedAndTheLastOneAlwaysShows) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // An interval no loop of this size gets through: the first update and the last one.
    Display display(p[1], true, std::chrono::hours(1));
    for (int i = 1; i <= 2000; ++i)
        display.update(2000, i);
    ::close(p[1]);
    EXPECT_EQ(drain(p[0]), line(2000, 1) + line(2000, 2000));
    ::close(p[0]);
}

TEST(Progress, RedirectedStandardErrorCarriesNone) {
    // Under CTest standard error is a pipe or a file, never a terminal.
    if (::isatty(STDERR_FILENO) == 1)
        GTEST_SKIP() << "standard error is a terminal";
    testing::internal::CaptureStderr();
    for (int i = 1; i <= 100; ++i)
        show(100, i);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace vx::base::progress
