/*
 * Tests lookups on the filelist table: rows by package key, limited to those that list a plain
 * file, and package keys by directory fragment, without that limit. The fixture tests use a
 * hand-written database that is built anew for each test and closed in TearDown. The last test
 * runs the same lookups on metadata from createrepo_c.
 */
#include <gtest/gtest.h>

#include "common/exception.hpp"
#include "uplift_probe/database/database_test_support.hpp"
#include "uplift_probe/database/lookup/sqlite_filelists_filelist_base_op.hpp"

namespace vx::probe::database {
namespace {

using testing::EngineGuard;
using testing::exec_sql;
using testing::TempDir;

class FilelistTest : public ::testing::Test {
  protected:
    // Key 1 mixes one row that has a plain file with two that have none. The pairs 4/5, 6/7 and
    // 8/9 differ in one character, 10 differs in case, and 11 has a NULL directory. The doubled
    // backslash in the source is a single one in the stored row.
    void SetUp() override {
        db_ = dir_.file("filelists.sqlite");
        exec_sql(db_, std::string(testing::kFilelistsSchema) +
                          "INSERT INTO filelist VALUES (1, '/usr/share/java', 'a.jar/b', 'fd');"
                          "INSERT INTO filelist VALUES (1, '/usr/share/doc/x', 'sub', 'd');"
                          "INSERT INTO filelist VALUES (1, '/usr/lib', 'ghost', 'g');"
                          "INSERT INTO filelist VALUES (2, '/usr/lib/python3/site-packages/abcdef', 'x.py', 'f');"
                          "INSERT INTO filelist VALUES (3, '/usr/lib/python3/site-packages/abc/sub', 'y.py', 'f');"
                          "INSERT INTO filelist VALUES (3, '/usr/lib/python3/site-packages/abc', 'z.py', 'f');"
                          "INSERT INTO filelist VALUES (3, '/usr/lib64/python3/site-packages/abc/more', 'w.py', 'f');"
                          "INSERT INTO filelist VALUES (4, '/usr/lib/python3/site-packages/my_mod', 'a.py', 'f');"
                          "INSERT INTO filelist VALUES (5, '/usr/lib/python3/site-packages/myXmod', 'a.py', 'f');"
                          "INSERT INTO filelist VALUES (6, '/usr/lib/python3/site-packages/100%', 'a.py', 'f');"
                          "INSERT INTO filelist VALUES (7, '/usr/lib/python3/site-packages/1000', 'a.py', 'f');"
                          "INSERT INTO filelist VALUES (8, '/opt/back\\slash', 'a', 'f');"
                          "INSERT INTO filelist VALUES (9, '/opt/backXslash', 'a', 'f');"
                          "INSERT INTO filelist VALUES (10, '/usr/lib/python3/Site-Packages/ABC', 'q.py', 'F');"
                          "INSERT INTO filelist VALUES (11, NULL, 'n', 'f');");
    }
    // Runs before dir_ is destroyed, so the engine is closed first.
    void TearDown() override { SqliteDBConnector::close(db_); }

    TempDir dir_;
    std::string db_;
};

TEST_F(FilelistTest, DirectoryRowsWithPlainFiles) {
    const SqliteFilelistsFilelistBaseOp op(db_);
    const auto rows = op.find_all_by_pkgkey(1);
    // Of the types fd, d and g only fd contains an f, which leaves one of three rows. The letters
    // pair up with the names between slashes: a.jar is f, b is d.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], FilelistsFilelist({1, "/usr/share/java", "a.jar/b", "fd"}));
    EXPECT_EQ(rows[0].filenames(), "a.jar/b");
    EXPECT_TRUE(op.find_all_by_pkgkey(42).empty());
    exec_sql(db_, "INSERT INTO filelist VALUES (12, '/d', 'x', 'd');");
    EXPECT_TRUE(op.find_all_by_pkgkey(12).empty()) << "no plain file";
    EXPECT_EQ(op.find_all_by_pkgkey(10).size(), 1u) << "LIKE folds ASCII case";
}

TEST_F(FilelistTest, DirnameFragmentsAreLiteralContainment) {
    const SqliteFilelistsFilelistBaseOp op(db_);
    using Keys = std::vector<std::int64_t>;
    struct Case {
        std::string fragment;
        Keys keys;
    };
    // The first fragment finds abcdef for 2, three rows for 3 and the upper-case row for 10. With
    // a slash at the end, the directory that stops at abc drops out and two rows remain. Were _ a
    // wildcard, /opt/back_slash would find 8 and 9.
    const std::vector<Case> cases = {
        // Anywhere in the path, repeats kept in row order, ASCII case folded.
        {"site-packages/abc", {2, 3, 3, 3, 10}},
        {"site-packages/abc/", {3, 3}},
        // _ and % in a name are plain characters, not wildcards.
        {"site-packages/my_mod", {4}},
        {"site-packages/myXmod", {5}},
        {"site-packages/100%", {6}},
        {"/opt/back\\slash", {8}},
        {"/opt/back_slash", {}},
        {"no-such-dir", {}},
    };
    // The count after the loop is the fixture's 15 rows less the one with a NULL directory; rows
    // without a plain file are included.
    for (const auto& c : cases)
        EXPECT_EQ(op.find_pkg_key_by_dirname(c.fragment), c.keys) << c.fragment;

    // An empty fragment matches every row with a directory.
    EXPECT_EQ(op.find_pkg_key_by_dirname("").size(), 14u);
}

TEST_F(FilelistTest, MissingFileAndTable) {
    const std::string missing = dir_.file("gone.sqlite");
    EXPECT_THROW((void)SqliteFilelistsFilelistBaseOp(missing).find_pkg_key_by_dirname("x"),
                 common::BaseCustomException);
    // A lookup must not create the file, as exec_sql would.
    EXPECT_FALSE(std::filesystem::exists(missing));
    const std::string empty = dir_.file("empty.sqlite");
    // A valid database without the filelist table, so the failure is not one of a missing file.
    exec_sql(empty, "CREATE TABLE other (x);");
    EngineGuard guard({empty});
    EXPECT_THROW((void)SqliteFilelistsFilelistBaseOp(empty).find_all_by_pkgkey(1), DatabaseError);
}

TEST(FilelistRealTest, CreaterepoFilelists) {
    TempDir dir;
    const auto repo = testing::build_real_repo(dir.path() / "repo");
    // Missing tools or packages fail this test; they do not skip it.
    ASSERT_FALSE(repo.filelists.empty()) << "createrepo_c or the real packages missing";
    EngineGuard guard({repo.filelists});
    const SqliteFilelistsFilelistBaseOp op(repo.filelists);
    // Archer and Rimmer both have a plain file in /usr/bin.
    EXPECT_EQ(op.find_pkg_key_by_dirname("/usr/share/doc/").size(), 2u);
    const auto keys = op.find_pkg_key_by_dirname("/usr/bin");
    EXPECT_EQ(keys.size(), 4u);
    for (auto key : keys) {
        for (const auto& row : op.find_all_by_pkgkey(key))
            EXPECT_NE(row.filetypes()->find('f'), std::string::npos);
    }
}

}  // namespace
}  // namespace vx::probe::database
