/*
 * Tests the check that keeps paths inside a set of root folders, against real folders and
 * symlinks, since the answer depends on what is on disk. The fixture builds a small tree with ws
 * as the single root, and check() returns the resolved location together with the error text, so a
 * test can pin both. An accepted path must print nothing; a refused one gives no location and one
 * exact message. The last test uses the tool's own roots instead of the fixture.
 */
#include "solver/workspace.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "solver_test_support.hpp"

namespace vx::solver::test {
namespace {

class WorkspaceCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(tmp / "ws/sub");
        // Starts with the same characters as ws, so a plain string prefix test would accept it.
        fs::create_directories(tmp / "wsEvil");
        fs::create_directories(tmp / "outside");
        // A relative target is resolved from the link's own folder, so this leads out of ws to
        // tmp/outside.
        fs::create_symlink("../outside", tmp / "ws/out");
        fs::create_symlink("../outside/new-file", tmp / "ws/dangling");
        workspace.roots = {(tmp / "ws").string()};
    }

    // Checks `path`; gives the resolved location (empty when refused) and
    // what went to standard error.
    std::pair<std::string, std::string> check(const char* path) {
        ::testing::internal::CaptureStderr();
        const auto location = resolve_in_workspace(path, workspace);
        const std::string err = ::testing::internal::GetCapturedStderr();
        return {location.value_or(""), err};
    }

    TempDir tmp;
    Workspace workspace;
};

TEST_F(WorkspaceCheck, AcceptsPathsThatResolveInside) {
    const std::string ws = (tmp / "ws").string();
    struct Case {
        std::string path;
        std::string location;
    } cases[] = {
        {ws, ws},
        {ws + "/sub", ws + "/sub"},
        {ws + "/sub/../sub/./", ws + "/sub"},
        // a file that does not exist yet: its folder decides
        {ws + "/sub/check_result.json", ws + "/sub/check_result.json"},
        // a dangling link is the link itself, never its target outside
        {ws + "/dangling", ws + "/dangling"},
    };
    for (const auto& c : cases) {
        const auto [location, err] = check(c.path.c_str());
        EXPECT_EQ(location, c.location) << c.path;
        EXPECT_EQ(err, "") << c.path;
        // The yes-or-no form must agree with the resolved one.
        EXPECT_TRUE(CheckPathValid(c.path.c_str(), workspace)) << c.path;
    }
}

TEST_F(WorkspaceCheck, RefusesPathsOutsideWithTheirMessage) {
    const std::string base = tmp.path().string();
    struct Case {
        std::string path;
        // The first path in a message is the one given, the second the place it resolved to: for
        // wsEvil/x.json, which does not exist, that is its folder wsEvil, and for ws/out/x the
        // link's target outside. When the folder is missing too, the shorter message appears.
        std::string message;
    } cases[] = {
        // the workspace folder's name is only a prefix of these
        {base + "/wsEvil", "realpath: " + base + "/wsEvil for path: " + base + "/wsEvil not in the workspace\n"},
        {base + "/wsEvil/x.json",
         "realpath: " + base + "/wsEvil/x.json for path: " + base + "/wsEvil not in the workspace\n"},
        {base + "/ws/out/x", "realpath: " + base + "/ws/out/x for path: " + base + "/outside not in the workspace\n"},
        {base + "/ws/../outside",
         "realpath: " + base + "/ws/../outside for path: " + base + "/outside not in the workspace\n"},
        {base + "/ws/missing/x.json", "path " + base + "/ws/missing/x.json is invalid\n"},
        {"no-such-file-here", "check the dir for path no-such-file-here failed\n"},
    };
    for (const auto& c : cases) {
        const auto [location, err] = check(c.path.c_str());
        EXPECT_EQ(location, "") << c.path;
        EXPECT_EQ(err, c.message) << c.path;
    }
}

TEST_F(WorkspaceCheck, LimitsThePathLength) {
    // 4096 characters are allowed, 4097 are not.
    std::string path = (tmp / "ws/sub").string();
    // Each round adds two characters that do not change the folder named. An even start ends at
    // 4096 (4094 + 2); an odd one stops at 4095 and needs one more.
    while (path.size() < 4095) {
        path += "/.";
    }
    if (path.size() == 4095) {
        path.insert(path.size() - 1, "/");  // "...//." keeps the meaning (odd lengths of the folder)
    }
    ASSERT_EQ(path.size(), 4096u);
    EXPECT_EQ(check(path.c_str()).first, (tmp / "ws/sub").string());
    // Still names the same folder, so only the length can cause the refusal.
    const std::string longer = path + "/";
    EXPECT_EQ(check(longer.c_str()), std::make_pair(std::string(), "invalid path " + longer + "\n"));
    EXPECT_EQ(check(nullptr), std::make_pair(std::string(), std::string("invalid path (null)\n")));
}

TEST(ToolWorkspace, IsTheToolsFoldersAndRoot) {
    EXPECT_EQ(Workspace::tool().roots, (std::vector<std::string>{"/opt/Velantrimox", "/opt/Velantrimox-upgrade",
                                                                 "/opt/Velantrimox-client", "/root"}));
    // Must lie outside the four roots; with the temporary folder set below /root the path would
    // count as inside.
    TempDir tmp;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(CheckPathValid((tmp / "x.json").c_str()));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "realpath: " + (tmp / "x.json").string() + " for path: " + tmp.path().string() +
                       " not in the workspace\n");
}

}  // namespace
}  // namespace vx::solver::test
