/*
 * Resolves paths below a scratch folder that plays the root and compares the results with names
 * worked out by hand. One test lays out links that are absolute, climb too far, dangle or loop;
 * the other probes the length limit. Missing components are accepted, so a result need not exist
 * on disk.
 */
#include "base/below_root.hpp"

#include <gtest/gtest.h>

#include <climits>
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
    // Six steps up from etc/sub would leave the scratch folder; they must stop at its root, so
    // /etc/sub/up/passwd gives root/etc/passwd.
    stdfs::create_symlink("../../../../../../etc", scratch.path() / "etc/sub/up");
    stdfs::create_symlink("/", scratch.path() / "etc/top");
    stdfs::create_symlink("sub", scratch.path() / "etc/rel");
    stdfs::create_symlink("loop2", scratch.path() / "loop1");
    stdfs::create_symlink("loop1", scratch.path() / "loop2");
    struct Case {
        const char* path;
        // When false, a link in the last place is itself the answer: root/etc/resolv.conf, not
        // root/run/resolv.conf.
        bool follow_last;
        std::string expected;
    };
    // A ".." applies to where a link led: /etc/resolv.conf/.. is /run, so the "top" after it is a
    // missing name, not the link in etc.
    const Case cases[] = {
        {"/etc/resolv.conf", true, root + "/run/resolv.conf"},
        {"etc/resolv.conf", false, root + "/etc/resolv.conf"},
        {"/etc/sub/up/passwd", true, root + "/etc/passwd"},
        {"/../../etc/passwd", true, root + "/etc/passwd"},
        {"/etc/top/etc/top/x", true, root + "/x"},
        {"/etc/rel/./y/../z", true, root + "/etc/sub/z"},
        {"/missing/a/b", true, root + "/missing/a/b"},
        {"/missing/../etc/rel/x", true, root + "/etc/sub/x"},
        {"/etc/sub/../sub/../rel/..", true, root + "/etc"},
        {"/etc/resolv.conf/../top/etc/rel", true, root + "/run/top/etc/rel"},
        {"/etc/sub/up/sub/up/rel", true, root + "/etc/sub"},
        {"/", true, root},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolve_below(root, c.path, c.follow_last), c.expected) << c.path;
    EXPECT_THROW(resolve_below(root, "/loop1/x"), OsError);
}

TEST(ResolveBelowTest, PathsUpToPathMaxAreResolvedLongerOnesRefused) {
    vx::test::TempDir scratch("vx_below_long");
    const std::string root = scratch.str();
    stdfs::create_directories(scratch.path() / "d");
    stdfs::create_symlink("/d", scratch.path() / "d/l");
    // Through the link, down a missing tree and one step back up: PATH_MAX - 1 bytes.
    std::string path = "/d/l";
    std::string expected = root + "/d";
    // 4 bytes, 2044 times 2 and 3 for the closing "/.." make 4095; that step removes one x, so
    // 2043 are expected.
    for (int i = 0; i < 2044; ++i) {
        path += "/x";
        if (i > 0)
            expected += "/x";
    }
    path += "/..";
    ASSERT_EQ(path.size(), static_cast<std::size_t>(PATH_MAX - 1));
    EXPECT_EQ(resolve_below(root, path), expected);
    try {
        resolve_below(root, std::string(PATH_MAX, 'a'));
        ADD_FAILURE() << "no error";
    } catch (const OsError& e) {
        EXPECT_EQ(e.errnum(), ENAMETOOLONG);
    }
}

}  // namespace
}  // namespace vx::base::fs
