// Paths split into argument runs: by size, with each key's paths in one run, and none at all
// for a path that an argument would name otherwise or a run past the system's limit.
#include "common/argument_runs.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.hpp"

namespace vx::common {
namespace {

using Runs = std::vector<base::process::Argv>;

TEST(ArgumentRuns, BySizeWithEachKeyInOneRun) {
    ASSERT_EQ(sizeof(char*), 8u);
    // Each path costs its length, its end and a pointer of 8: "/a" 11, "/bb" 12, "/ccc" 13.
    const RunKey key = [](const std::string& path) { return path.ends_with("x") ? 7u : 0u; };
    struct Case {
        std::vector<std::string> paths;
        std::size_t bytes;
        Runs runs;
    };
    const std::vector<Case> cases = {
        {{"/a", "/bb", "/ccc"}, 0, {{"h", "/a", "/bb", "/ccc", "t"}}},
        {{"/a", "/bb", "/ccc"}, 23, {{"h", "/a", "/bb", "t"}, {"h", "/ccc", "t"}}},
        {{"/a", "/bb", "/ccc"}, 22, {{"h", "/a", "t"}, {"h", "/bb", "t"}, {"h", "/ccc", "t"}}},
        // A path longer than the size alone still gets a run.
        {{"/a/very/long/name", "/a"}, 5, {{"h", "/a/very/long/name", "t"}, {"h", "/a", "t"}}},
        // The second name of key 7 joins the first run, past the size.
        {{"/1x", "/bb", "/ccc", "/2x", "/a"}, 25, {{"h", "/1x", "/bb", "/2x", "t"}, {"h", "/ccc", "/a", "t"}}},
        {{}, 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(argument_runs({"h"}, c.paths, {"t"}, c.bytes, key), c.runs) << c.paths.size() << " " << c.bytes;
    for (const char* odd : {"etc/hosts", "/etc/\nhosts", "/etc/ho\rsts", "/etc//hosts", "/etc/./hosts", "/etc/../x",
                            "/etc/", "/etc/.", "/etc/..", "/", "-a", ""}) {
        EXPECT_TRUE(argument_runs({"h"}, {"/etc", odd}, {"t"}).empty()) << odd;
    }
    // One key's names that would pass what one start can take: no runs.
    const std::vector<std::string> many(80000, "/" + std::string(100, 'x'));
    EXPECT_TRUE(argument_runs({"h"}, many, {"t"}, 0, key).empty());
    EXPECT_GT(argument_runs({"h"}, many, {"t"}).size(), 1u);
}

TEST(ArgumentRuns, HardLinksShareAKeyAndNothingElseHasOne) {
    vx::test::TempDir dir("vx_argument_runs");
    vx::test::write_file(dir / "a", "a");
    vx::test::write_file(dir / "b", "b");
    std::filesystem::create_hard_link(dir / "a", dir / "a2");
    std::filesystem::create_directory(dir / "d");
    EXPECT_NE(hard_link_key(dir.file("a")), 0u);
    EXPECT_EQ(hard_link_key(dir.file("a")), hard_link_key(dir.file("a2")));
    for (const char* alone : {"b", "d", "missing"})
        EXPECT_EQ(hard_link_key(dir.file(alone)), 0u) << alone;
}

TEST(ArgumentRuns, LaterNamesOfEachKey) {
    const RunKey key = [](const std::string& path) -> std::uint64_t {
        return path.back() == 'x' ? 7 : path.back() == 'y' ? 9 : 0;
    };
    const auto later = later_names({"/1x", "/a", "/1y", "/2x", "/b", "/3x", "/2y", "/4y"}, key);
    EXPECT_EQ(later, (std::unordered_map<std::size_t, std::vector<std::size_t>>{{0, {3, 5}}, {2, {6, 7}}}));
    EXPECT_TRUE(later_names({"/1x", "/a", "/1y"}, key).empty());
}

TEST(ArgumentRuns, PathsPastTheLimitAreNamedAndVanishedOnesCounted) {
    for (const std::size_t length : {4000u, 4095u})
        EXPECT_FALSE(uncarried_path_line("/" + std::string(length - 1, 'a'))) << length;
    const std::string deep = "/" + std::string(4229, 'a');
    EXPECT_EQ(uncarried_path_line(deep), "cannot back up " + deep +
                                             ": its path is 4230 bytes long, and a path that rsync can save has at "
                                             "most 4095: shorten it or leave its folder out");
    EXPECT_TRUE(uncarried_path_line("/" + std::string(4095, 'a')));
    // Line ends are carried.
    EXPECT_FALSE(uncarried_path_line("/data/two\nlines"));

    vx::test::TempDir dir("vx_vanished_paths");
    vx::test::write_file(dir / "here", "x");
    std::filesystem::create_symlink("nowhere", dir / "dangling");
    const std::vector<std::string> paths{dir.file("here"), dir.file("dangling"), dir.file("gone"),
                                         dir.file("here") + "/below", dir.file("gone") + "/below"};
    EXPECT_EQ(vanished_paths(paths), 3u);
    EXPECT_EQ(vanished_paths(std::span(paths).first(2)), 0u);
}

}  // namespace
}  // namespace vx::common
