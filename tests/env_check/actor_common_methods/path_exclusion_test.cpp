// The path exclusion set on real folder trees with symbolic links, nested and overlapping
// exclusions.
#include "env_check/actor_common_methods/path_exclusion.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "support/unit_helpers.hpp"

namespace vx::env_check {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// r/a/{b/{c/,d/,e},f,g-h/}, r/a-b/, r/x/{y}, links r/a/lnk -> r/x, r/a/b/dangling -> nowhere,
// r/alias -> r/a.
class PathExclusion : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* d : {"a/b/c", "a/b/d", "a/g-h", "a-b", "x"})
            fs::create_directories(root() / d);
        for (const char* f : {"a/b/e", "a/f", "x/y"})
            std::ofstream(root() / f) << "x";
        fs::create_directory_symlink(root() / "x", root() / "a/lnk");
        fs::create_symlink(root() / "nowhere", root() / "a/b/dangling");
        fs::create_directory_symlink(root() / "a", root() / "alias");
    }
    const fs::path& root() const { return dir_.path(); }
    std::string p(const std::string& rel) const { return (root() / rel).string(); }
    Paths ps(std::initializer_list<const char*> rels) const {
        Paths out;
        for (const char* r : rels)
            out.push_back(p(r));
        return out;
    }
    Paths get(const Paths& origin, const Paths& exclude, bool remove_soft_link = true) const {
        return PathExcluede::get_included_path_set(origin, exclude, remove_soft_link);
    }

    vx::test::TempDir dir_{"vx_path_exclusion"};
};

TEST_F(PathExclusion, Table) {
    struct Case {
        const char* what;
        Paths origin, exclude, want;
    };
    const std::vector<Case> cases{
        {"exclusion equal to the origin", ps({"a"}), ps({"a"}), {}},
        {"exclusion containing the origin", ps({"a/b"}), ps({"a"}), {}},
        {"exclusion outside", ps({"a/b", "a/b/c"}), ps({"x"}), ps({"a/b"})},
        {"deep exclusion", ps({"a"}), ps({"a/b/c"}), ps({"a/b/d", "a/b/e", "a/f", "a/g-h"})},
        {"nested exclusions act as the outer one", ps({"a"}), ps({"a/b", "a/b/c"}), ps({"a/f", "a/g-h"})},
        {"overlapping exclusions under one origin", ps({"a"}), ps({"a/b/c", "a/b/d"}), ps({"a/b/e", "a/f", "a/g-h"})},
        {"missing and dangling exclusions exclude nothing", ps({"a/b"}), ps({"a/b/none", "a/b/dangling"}), ps({"a/b"})},
        {"missing origin", ps({"none", "x"}), {}, ps({"x"})},
        {"trailing and doubled separators", ps({"a//b/"}), ps({"a/b//c/"}), ps({"a/b/d", "a/b/e"})},
        {"text order", ps({"a-b", "a", "x"}), ps({"a/b"}), ps({"a-b", "a/f", "a/g-h", "x"})},
        {"a file origin stays", ps({"a/f"}), ps({"a/b"}), ps({"a/f"})},
        // With links resolved, the origin through a link names the target, and the exclusion
        // through a link acts on its target.
        {"linked origin", ps({"alias"}), ps({"alias/b"}), ps({"a/f", "a/g-h"})},
        {"linked exclusion outside the origin", ps({"a"}), ps({"a/lnk"}), ps({"a"})},
        {"linked exclusion inside the origin", ps({"x", "a"}), ps({"a/lnk"}), ps({"a"})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(get(c.origin, c.exclude), c.want) << c.what;
}

TEST_F(PathExclusion, LinksLeftOutOfListedFolders) {
    // a's entries beside b: f, g-h and the link lnk; the link is left out when links are removed.
    EXPECT_EQ(get(ps({"a"}), ps({"a/b"}), true), ps({"a/f", "a/g-h"}));
    EXPECT_EQ(get(ps({"a"}), ps({"a/b"}), false), ps({"a/f", "a/g-h", "a/lnk"}));
    // Links kept: the link itself is the exclusion, and every entry that is the same file as
    // its target is skipped with it.
    fs::create_directory_symlink(root() / "a/b", root() / "a/lb");
    EXPECT_EQ(get(ps({"a"}), ps({"a/lb"}), false), ps({"a/f", "a/g-h", "a/lnk"}));
    for (const std::string& path : get(ps({"alias"}), ps({"alias/b/c"}), true))
        EXPECT_EQ(base::fs::realpath(path), path);
}

TEST_F(PathExclusion, RootOriginAndHardLinks) {
    fs::create_hard_link(root() / "a/f", root() / "a/f2");
    EXPECT_EQ(get(ps({"a"}), ps({"a/f"})), ps({"a/b", "a/g-h"}));
    // A relative origin comes back absolute when links are resolved.
    const fs::path cwd = fs::current_path();
    fs::current_path(root());
    const Paths rel = get({"a/b"}, {"a/b/c"});
    fs::current_path(cwd);
    EXPECT_EQ(rel, ps({"a/b/d", "a/b/e"}));
}

TEST_F(PathExclusion, Helpers) {
    EXPECT_EQ(common_path("/usr/lib", "/usr/lib64"), "/usr");
    EXPECT_EQ(common_path("/a/./b", "/a/b/c"), "/a/b");
    EXPECT_THROW(common_path("/a", "a"), std::invalid_argument);
    EXPECT_TRUE(same_file(p("alias"), p("a")));
    EXPECT_THROW(same_file(p("none"), p("a")), base::fs::OsError);
    EXPECT_EQ(PathExcluede::_get_path_min_set(ps({"a", "a/b", "x/y", "x/./y", "none"})),
              (PathExcluede::PathSet{p("a"), p("x/y")}));
    EXPECT_TRUE(PathExcluede::_is_sub_path(p("a/b"), p("a")));
    EXPECT_FALSE(PathExcluede::_is_sub_path(p("a-b"), p("a")));
}

}  // namespace
}  // namespace vx::env_check
