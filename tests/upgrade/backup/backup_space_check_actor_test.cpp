#include "upgrade/backup/backup_space_check_actor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/disk_usage.hpp"
#include "support/files.hpp"

namespace vx::upgrade::backup {
namespace {

TEST(ReadDuSizes, SizesOfMatchingLinesOnly) {
    PathList unmatched;
    const auto [total, sizes] = read_du_sizes(
        "4\t/etc/hosts\n12\t/usr/bin/with blank\nx\t/bad\n7 relative\n\n3\t/etc/hosts\n8  \t/tabbed\n", &unmatched);
    EXPECT_EQ(total, 4 + 12 + 3 + 8);
    EXPECT_EQ(sizes, (SizeMap{{"/etc/hosts", 3}, {"/usr/bin/with blank", 12}, {"/tabbed", 8}}));
    EXPECT_EQ(unmatched, (PathList{"x\t/bad", "7 relative", ""}));
    EXPECT_EQ(read_du_sizes("").first, 0);
}

// Hard links inside one window of kDuBatch paths and across windows, a link to a file, a sparse
// file, a path given twice, a missing path and a name outside plain ASCII: the windows measured
// here answer as one du -k per window does, and the total counts each file once.
TEST(DuWindowSizes, MeasuredHereAnswerAsOneRunPerWindow) {
    const test::TempDir dir("vx-du-windows");
    PathList files;
    for (std::size_t i = 0; i < 3 * kDuBatch + 7; ++i) {
        const std::string path = dir.file("f" + std::to_string(i));
        test::write_file(path, std::string(1000 * (i % 9), 'x'));
        files.push_back(path);
    }
    std::filesystem::create_hard_link(files[3], dir.file("same-window"));
    files.insert(files.begin() + 10, dir.file("same-window"));
    std::filesystem::create_hard_link(files[4], dir.file("next-window"));
    files.insert(files.begin() + static_cast<std::ptrdiff_t>(kDuBatch + 5), dir.file("next-window"));
    std::filesystem::create_symlink(files[5], dir.file("link"));
    files.push_back(dir.file("link"));
    {
        const int fd = ::open(dir.file("sparse").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "x", 1, 50 << 20), 1);
        ::close(fd);
    }
    files.push_back(dir.file("sparse"));
    // (and its second name in the same window, which the copy links)
    std::filesystem::create_hard_link(dir.file("sparse"), dir.file("sparse-again"));
    files.push_back(dir.file("sparse-again"));
    const auto one_by_one = du_window_sizes(files, false);
    ASSERT_TRUE(one_by_one);
    EXPECT_EQ(one_by_one->second.count(dir.file("same-window")), 0u);
    EXPECT_EQ(one_by_one->second.count(dir.file("next-window")), 1u);
    EXPECT_LT(one_by_one->second.at(dir.file("sparse")), 1024);
    // (the window after the first name of f4 counts it again; the copy writes it once)
    std::int64_t each_once = 0;
    for (const auto& [path, size] : one_by_one->second)
        if (path != dir.file("next-window"))
            each_once += size;
    EXPECT_EQ(one_by_one->first, each_once);
    EXPECT_EQ(du_window_sizes(files, true), one_by_one);
    // What the listing's lstat said of each file, taken as it is, gives the same answer.
    std::vector<struct stat> own;
    for (const std::string& file : files) {
        const std::optional<struct stat> st = common::regular_file_own(file);
        ASSERT_TRUE(st) << file;
        own.push_back(*st);
    }
    EXPECT_TRUE(S_ISLNK(own[files.size() - 3].st_mode));
    EXPECT_EQ(du_window_sizes(files, true, &own), one_by_one);
    std::filesystem::create_symlink(dir.str(), dir.file("folder-link"));
    std::filesystem::create_symlink(dir.file("nowhere"), dir.file("dangling"));
    for (const std::string& no_file :
         {dir.str(), dir.file("folder-link"), dir.file("dangling"), dir.file("nowhere"), files[0] + '\0'})
        EXPECT_FALSE(common::regular_file_own(no_file)) << no_file;
    PathList twice = files;
    twice.insert(twice.begin() + 1, files[0]);
    EXPECT_EQ(du_window_sizes(twice, true), du_window_sizes(twice, false));

    PathList odd = files;
    test::write_file(dir.file("caf\xc3\xa9"), "cafe");
    odd.push_back(dir.file("caf\xc3\xa9"));
    // A Latin-1 name, which du writes back as the bytes it is.
    test::write_file(dir.file("caf\xe9.txt"), "cafe");
    odd.push_back(dir.file("caf\xe9.txt"));
    odd.insert(odd.begin() + 3, dir.file("missing"));
    const auto odd_one_by_one = du_window_sizes(odd, false);
    ASSERT_TRUE(odd_one_by_one);
    EXPECT_EQ(odd_one_by_one->second.count(dir.file("caf\xc3\xa9")), 1u);
    EXPECT_EQ(odd_one_by_one->second.count(dir.file("caf\xe9.txt")), 1u);
    EXPECT_EQ(du_window_sizes(odd, true), odd_one_by_one);
}

}  // namespace
}  // namespace vx::upgrade::backup
