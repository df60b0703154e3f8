#include "base/below_root.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.hpp"
#include "support/files.hpp"
#include "support/unit_helpers.hpp"

namespace vx::base::fs {
namespace {

namespace stdfs = std::filesystem;

TEST(ResolveBelowTest, LinksAndDotDotStayInsideTheRoot) {
    vx::test::TempDir scratch("vx_below");
    const std::string root = scratch.str();
    stdfs::create_directories(scratch.path() / "etc/sub");
    stdfs::create_directories(scratch.path() / "run");
    stdfs::create_symlink("/run/resolv.conf", scratch.path() / "etc/resolv.conf");
    stdfs::create_symlink("../../../../../../etc", scratch.path() / "etc/sub/up");
    stdfs::create_symlink("/", scratch.path() / "etc/top");
    stdfs::create_symlink("sub", scratch.path() / "etc/rel");
    stdfs::create_symlink("loop2", scratch.path() / "loop1");
    stdfs::create_symlink("loop1", scratch.path() / "loop2");
    struct Case {
        const char* path;
        bool follow_last;
        std::string expected;
    };
    const Case cases[] = {
        {"/etc/resolv.conf", true, root + "/run/resolv.conf"},
        {"etc/resolv.conf", false, root + "/etc/resolv.conf"},
        {"/etc/sub/up/passwd", true, root + "/etc/passwd"},
        {"/../../etc/passwd", true, root + "/etc/passwd"},
        {"/etc/top/etc/top/x", true, root + "/x"},
        {"/etc/rel/./y/../z", true, root + "/etc/sub/z"},
        {"/missing/a/b", true, root + "/missing/a/b"},
        {"/", true, root},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolve_below(root, c.path, c.follow_last), c.expected) << c.path;
    EXPECT_THROW(resolve_below(root, "/loop1/x"), OsError);
}

}  // namespace
}  // namespace vx::base::fs
