/*
 * Tests the lookups on a repository's primary database: its packages, provides and files tables,
 * joined by pkgKey. Most tests use a small hand-made database whose rows probe NULLs, duplicates
 * and near-miss names; others use empty tables, absent tables and a repository built by
 * createrepo_c. Lookup objects opened on the same path share one cached engine, which is closed
 * before the temporary directory is removed.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "common/exception.hpp"
#include "uplift_probe/database/database_test_support.hpp"
#include "uplift_probe/database/lookup/sqlite_primary_files_base_op.hpp"
#include "uplift_probe/database/lookup/sqlite_primary_packages_base_op.hpp"
#include "uplift_probe/database/lookup/sqlite_primary_provides_base_op.hpp"
#include "uplift_probe/database/model/primary_packages.hpp"

namespace vx::probe::database {
namespace {

using testing::EngineGuard;
using testing::exec_sql;
using testing::TempDir;

// pkgKey, name, epoch, version, location_href
std::string package(int key, const std::string& name, const std::string& epoch, const std::string& version,
                    const std::string& location) {
    // Name and location go into the SQL as given, so callers add the quotes themselves, which lets
    // them pass a bare NULL. Epoch and version are quoted here. Architecture and release are
    // fixed, whatever the file name in the location says.
    return fmt::format(
        "INSERT INTO packages (pkgKey, pkgId, name, arch, version, epoch, release, location_href) "
        "VALUES ({}, 'id{}', {}, 'x86_64', '{}', '{}', '1', {});",
        key, key, name, version, epoch, location);
}

class PrimaryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = dir_.file("primary.sqlite");
        // Packages 1 and 2 share a name, to test which row wins. Packages 3 to 9 vary the
        // location: a nested or foreign "Packages/" folder, NULL, empty text, the bare folder, a
        // lower-case folder and none at all. Package 4 provides python(abi) 3.11 twice, and one
        // path is listed twice for package 2 with different types, so repeats can be checked.
        exec_sql(db_, std::string(testing::kPrimarySchema) +
                          package(1, "'bash'", "0", "5.2", "'Packages/bash-5.2-1.x86_64.rpm'") +
                          package(2, "'bash'", "1", "5.1", "'Packages/bash-5.1-1.i686.rpm'") +
                          package(3, "'py_lib'", "0", "1.0", "'Packages/sub/Packages/py_lib-1.0-1.noarch.rpm'") +
                          package(4, "'pyXlib'", "0", "2.0", "'other/Packages/pyXlib-2.0-1.noarch.rpm'") +
                          package(5, "'nullloc'", "0", "1", "NULL") + package(6, "'emptyloc'", "0", "1", "''") +
                          package(7, "'bare'", "0", "1", "'Packages/'") +
                          package(8, "'lower'", "0", "1", "'packages/lower-1-1.rpm'") +
                          package(9, "'top'", "0", "1", "'top-1-1.rpm'") +
                          "INSERT INTO provides VALUES ('bash', 'EQ', '0', '5.2', '1', 1);"
                          "INSERT INTO provides VALUES ('/bin/sh', NULL, NULL, NULL, NULL, 1);"
                          "INSERT INTO provides VALUES ('bash', 'EQ', '1', '5.1', '1', 2);"
                          "INSERT INTO provides VALUES ('python(abi)', 'EQ', '0', '3.11', NULL, 3);"
                          "INSERT INTO provides VALUES ('python(abi)', 'GE', '2', '3.11', '9', 4);"
                          "INSERT INTO provides VALUES ('python(abi)', 'EQ', '0', '3.11', '2', 4);"
                          "INSERT INTO provides VALUES ('python(abi)', 'EQ', '0', '3.11.1', NULL, 5);"
                          "INSERT INTO provides VALUES ('python(abi)', NULL, NULL, NULL, NULL, 6);"
                          "INSERT INTO files VALUES ('/usr/bin/bash', 'file', 1);"
                          "INSERT INTO files VALUES ('/usr/bin/bash', 'file', 2);"
                          "INSERT INTO files VALUES ('/usr/bin/bash', 'dir', 2);"
                          "INSERT INTO files VALUES ('/usr/bin/bash', 'file', 9);"
                          "INSERT INTO files VALUES ('/usr/bin/bashbug', 'file', 1);");
    }
    void TearDown() override { SqliteDBConnector::close(db_); }

    TempDir dir_;
    std::string db_;
};

// Single-value lookups return the first matching row's value, and a fixed value if there is no
// row: -1 for a key, "" for a location.
TEST_F(PrimaryTest, PackagesSingleValueLookups) {
    const SqlitePrimaryPackagesBaseOp op(db_);
    EXPECT_EQ(op.find_pkgkey_by_location_href("Packages/bash-5.1-1.i686.rpm"), 2);
    EXPECT_EQ(op.find_pkgkey_by_location_href("bash-5.1-1.i686.rpm"), -1) << "the whole location is needed";
    EXPECT_EQ(op.find_location_href_by_pkgkey(3), "Packages/sub/Packages/py_lib-1.0-1.noarch.rpm");
    EXPECT_EQ(op.find_location_href_by_pkgkey(99), "");
    // Package 5 exists with a NULL location, which gives nullopt. Key 99 above has no row and
    // gives "", the same as the empty location of package 6 below, so "" alone does not tell
    // whether the package exists.
    EXPECT_EQ(op.find_location_href_by_pkgkey(5), std::nullopt);
    EXPECT_EQ(op.find_location_href_by_pkgkey(6), "");
    EXPECT_EQ(op.find_location_href_by_name("bash"), "Packages/bash-5.2-1.x86_64.rpm") << "first in table order";
    EXPECT_EQ(op.find_location_href_by_name("BASH"), "") << "exact, case-sensitive";
    EXPECT_EQ(op.find_location_href_by_name("py_lib"), "Packages/sub/Packages/py_lib-1.0-1.noarch.rpm");
    EXPECT_EQ(op.find_location_href_by_name("py%"), "") << "no pattern in an equality";
    EXPECT_EQ(op.find_location_href_by_name("nullloc"), std::nullopt);
}

TEST_F(PrimaryTest, PackagesAllByName) {
    const SqlitePrimaryPackagesBaseOp op(db_);
    const auto rows = op.find_all_by_name("bash");
    ASSERT_EQ(rows.size(), 2u);
    // The rows carry three selected columns, in this order, not the whole package record.
    EXPECT_EQ(rows[0].names(), (std::vector<std::string>{"pkgKey", "epoch", "version"}));
    // Values keep their stored types: pkgKey is an integer, while epoch and version are text.
    EXPECT_EQ(rows[0].values(), (std::vector<FieldValue>{1, "0", "5.2"}));
    EXPECT_EQ(rows[1]["pkgKey"], FieldValue(2));
    EXPECT_EQ(rows[1]["epoch"], FieldValue("1"));
    EXPECT_TRUE(op.find_all_by_name("zsh").empty());
}

TEST_F(PrimaryTest, AllLocationsLoseOnlyALeadingPackagesFolder) {
    // Package 5 has a NULL location, and one such row makes the whole call throw, as the next test
    // shows. Without this delete there would be no list to compare.
    exec_sql(db_, "DELETE FROM packages WHERE pkgKey = 5;");
    const SqlitePrimaryPackagesBaseOp op(db_);
    // One "Packages/" is removed, and only at the very start:
    // "Packages/sub/Packages/py_lib-1.0-1.noarch.rpm" keeps its second folder and
    // "other/Packages/" stays as it is. The match is case-sensitive, so "packages/" remains. The
    // two empty strings come from package 6, whose location is empty, and package 7, whose
    // location is just the folder. Neither is dropped, so eight rows give eight entries.
    EXPECT_EQ(op.find_all_location_href(), (std::vector<std::string>{
                                               "bash-5.2-1.x86_64.rpm",
                                               "bash-5.1-1.i686.rpm",
                                               "sub/Packages/py_lib-1.0-1.noarch.rpm",
                                               "other/Packages/pyXlib-2.0-1.noarch.rpm",
                                               "",
                                               "",
                                               "packages/lower-1-1.rpm",
                                               "top-1-1.rpm",
                                           }));
}

TEST_F(PrimaryTest, AllLocationsFailOnANullLocation) {
    const SqlitePrimaryPackagesBaseOp op(db_);
    // The single lookup by key returns nullopt for the same row; the list holds plain strings and
    // has no way to express NULL.
    EXPECT_THROW((void)op.find_all_location_href(), RecordTypeError);
}

// Tables that exist but hold no rows are an ordinary miss, not an error: -1 for a key, "" for a
// location, 0 for a count and an empty list elsewhere.
TEST(PrimaryEmptyTest, EmptyTablesGiveTheFixedValues) {
    TempDir dir;
    const std::string db = dir.file("primary.sqlite");
    exec_sql(db, testing::kPrimarySchema);
    EngineGuard guard({db});
    const SqlitePrimaryPackagesBaseOp packages(db);
    EXPECT_EQ(packages.find_pkgkey_by_location_href("x"), -1);
    EXPECT_EQ(packages.find_location_href_by_pkgkey(1), "");
    EXPECT_EQ(packages.find_location_href_by_name("x"), "");
    EXPECT_TRUE(packages.find_all_by_name("x").empty());
    EXPECT_TRUE(packages.find_all_location_href().empty());
    const SqlitePrimaryProvidesBaseOp provides(db);
    EXPECT_TRUE(provides.find_all_by_name("x").empty());
    EXPECT_TRUE(provides.find_pkgkey_by_name("x").empty());
    EXPECT_TRUE(provides.find_pkg_key_by_name_and_version("x", "1").empty());
    EXPECT_EQ(provides.count_record_num_by_pkgkey(1), 0);
    const SqlitePrimaryFilesBaseOp files(db);
    EXPECT_TRUE(files.find_all_by_name("/x").empty());
    EXPECT_TRUE(files.find_pkgkey_by_name("/x").empty());
}

// Separates two failures. A file that opens but lacks the table gives DatabaseError; a path with
// no file throws too, and the lookup must not create the file.
TEST(PrimaryEmptyTest, MissingTablesAndFilesReachTheCaller) {
    TempDir dir;
    const std::string db = dir.file("other.sqlite");
    // The file has to be a real database with some table in it, so that the errors below come from
    // the absent tables and not from opening it.
    exec_sql(db, "CREATE TABLE unrelated (x INTEGER);");
    EngineGuard guard({db});
    EXPECT_THROW((void)SqlitePrimaryPackagesBaseOp(db).find_all_location_href(), DatabaseError);
    EXPECT_THROW((void)SqlitePrimaryProvidesBaseOp(db).count_record_num_by_pkgkey(1), DatabaseError);
    EXPECT_THROW((void)SqlitePrimaryFilesBaseOp(db).find_pkgkey_by_name("/x"), DatabaseError);
    const std::string missing = dir.file("missing.sqlite");
    EXPECT_THROW((void)SqlitePrimaryPackagesBaseOp(missing).find_location_href_by_name("x"),
                 common::BaseCustomException);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(PrimaryTest, Provides) {
    const SqlitePrimaryProvidesBaseOp op(db_);
    const auto records = op.find_all_by_name("bash");
    ASSERT_EQ(records.size(), 2u);
    // The record starts with pkgKey, although that column comes last in the fixture's INSERT
    // statements.
    EXPECT_EQ(records[0], PrimaryProvides({1, "bash", "EQ", "0", "5.2", "1"}));
    EXPECT_EQ(records[1].pkgKey(), 2);
    EXPECT_TRUE(op.find_all_by_name("Bash").empty());
    EXPECT_TRUE(op.find_all_by_name("bas").empty());

    // Version compared exactly; flags, epoch and release play no part; repeats kept.
    EXPECT_EQ(op.find_pkg_key_by_name_and_version("python(abi)", "3.11"), (std::vector<std::int64_t>{3, 4, 4}));
    EXPECT_EQ(op.find_pkg_key_by_name_and_version("python(abi)", "3.1"), std::vector<std::int64_t>{});

    // By name alone, all five rows match, including the one with the longer version and the one
    // with a NULL version.
    const auto rows = op.find_pkgkey_by_name("python(abi)");
    ASSERT_EQ(rows.size(), 5u);
    std::vector<std::int64_t> keys;
    for (const auto& row : rows)
        keys.push_back(row[0].as_int());
    EXPECT_EQ(keys, (std::vector<std::int64_t>{3, 4, 4, 5, 6}));
    EXPECT_EQ(rows[0].names(), std::vector<std::string>{"pkgKey"});

    // Counts rows, not distinct names: package 4 has two python(abi) rows. Package 1 also has two,
    // for bash and /bin/sh.
    EXPECT_EQ(op.count_record_num_by_pkgkey(4), 2);
    EXPECT_EQ(op.count_record_num_by_pkgkey(1), 2);
    EXPECT_EQ(op.count_record_num_by_pkgkey(42), 0);
}

// The path is matched in full and case-sensitively, so "/usr/bin/bashbug" is left out of the four
// records.
TEST_F(PrimaryTest, Files) {
    const SqlitePrimaryFilesBaseOp op(db_);
    const auto records = op.find_all_by_name("/usr/bin/bash");
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1], PrimaryFiles({"/usr/bin/bash", "file", 2}));
    EXPECT_EQ(records[2], PrimaryFiles({"/usr/bin/bash", "dir", 2}));
    // The two records of package 2 differ in type alone, so type takes part in the comparison.
    EXPECT_NE(records[1], records[2]);
    std::vector<std::int64_t> keys;
    for (const auto& row : op.find_pkgkey_by_name("/usr/bin/bash"))
        keys.push_back(row[0].as_int());
    // Key 2 stays twice, as repeats are not merged. Key 9 shows that rows come from the files
    // table whatever the package's location looks like.
    EXPECT_EQ(keys, (std::vector<std::int64_t>{1, 2, 2, 9}));
    EXPECT_TRUE(op.find_pkgkey_by_name("/usr/bin/bas").empty());
    EXPECT_TRUE(op.find_pkgkey_by_name("/USR/bin/bash").empty());
}

TEST_F(PrimaryTest, LookupObjectsShareTheCachedEngine) {
    const SqlitePrimaryPackagesBaseOp a(db_);
    const SqlitePrimaryProvidesBaseOp b(db_);
    (void)a.find_all_by_name("bash");
    // Taken after the first lookup, so that there is an engine in the cache to compare with later.
    auto engine = SqliteDBConnector::cached_engine(db_);
    ASSERT_NE(engine, nullptr);
    // The keys run from 0 to 19, so the loop covers packages with provides and keys without any.
    for (int i = 0; i < 20; ++i)
        (void)b.count_record_num_by_pkgkey(i);
    // The lookups on the provides table used the engine that the packages lookup had opened,
    // because the cache goes by database path.
    EXPECT_EQ(SqliteDBConnector::cached_engine(db_), engine);
    EXPECT_EQ(engine->connections_opened(), 1u) << "each lookup closed its session";
}

// A repository that createrepo_c made from real packages.
TEST(RealRepositoryTest, LookupsOnCreaterepoOutput) {
    TempDir dir;
    const auto repo = testing::build_real_repo(dir.path() / "repo");
    // An absent tool or package set fails the test instead of skipping it.
    ASSERT_FALSE(repo.primary.empty() || repo.filelists.empty()) << "createrepo_c or the real packages missing";
    EngineGuard guard({repo.primary});

    const SqlitePrimaryPackagesBaseOp packages(repo.primary);
    // The tool assigns the keys, so the test asks for the key and uses it, instead of expecting a
    // certain number. A miss would give -1, which the next check catches.
    const std::int64_t archer = packages.find_pkgkey_by_location_href("Packages/Archer-3.4.5-6.x86_64.rpm");
    ASSERT_GT(archer, 0);
    // Goes back from key to location, so the two lookups must be inverses for this package.
    EXPECT_EQ(packages.find_location_href_by_pkgkey(archer), "Packages/Archer-3.4.5-6.x86_64.rpm");
    const auto archer_rows = packages.find_all_by_name("Archer");
    ASSERT_EQ(archer_rows.size(), 1u);
    EXPECT_EQ(archer_rows[0]["epoch"], FieldValue("2"));
    EXPECT_EQ(archer_rows[0]["version"], FieldValue("3.4.5"));
    EXPECT_EQ(packages.find_all_by_name("empty").size(), 5u);
    const auto locations = packages.find_all_location_href();
    EXPECT_EQ(locations.size(), 12u);
    // The name is expected without its folder here, while the lookup by key further down returns
    // the same package with "Packages/" in front.
    EXPECT_NE(std::find(locations.begin(), locations.end(), "fake_bash-1.1.1-1.x86_64.rpm"), locations.end());

    // fake_bash provides "bash"; the kernel-like package provides its own name twice.
    const SqlitePrimaryProvidesBaseOp provides(repo.primary);
    const auto bash = provides.find_pkgkey_by_name("bash");
    ASSERT_EQ(bash.size(), 1u);
    EXPECT_EQ(packages.find_location_href_by_pkgkey(bash[0][0].as_int()), "Packages/fake_bash-1.1.1-1.x86_64.rpm");
    const auto kernel = provides.find_pkgkey_by_name("super_kernel");
    ASSERT_EQ(kernel.size(), 2u);
    // Only pkgKey is selected, so two provides rows of one package come out as equal rows.
    EXPECT_EQ(kernel[0], kernel[1]);
    // Of the two rows for this name, one has version 6.0.1, so the key is listed once here and
    // twice in the lookup by name.
    EXPECT_EQ(provides.find_pkg_key_by_name_and_version("super_kernel", "6.0.1"),
              std::vector<std::int64_t>{kernel[0][0].as_int()});
    // The count takes in whatever the package provides, so it is 4 although its own name accounts
    // for just two rows.
    EXPECT_EQ(provides.count_record_num_by_pkgkey(kernel[0][0].as_int()), 4);

    // Non-ASCII summaries come out escaped in the text form.
    Session session = SqliteDBConnector(repo.primary).enter();
    auto utf8 = session.query<PrimaryPackages>().filter(equal("name", "balicek-utf8")).one_or_none();
    ASSERT_TRUE(utf8.has_value());
    const std::string text = utf8->to_string();
    // In a raw string literal the backslashes are plain characters, so this looks for the escape
    // sequences themselves and not for the letters they stand for.
    EXPECT_NE(text.find(R"("summary": "Bal\u00ed\u010dek s )"), std::string::npos) << text;
    EXPECT_TRUE(SqliteDBConnector::has_table(session.bind(), "files"));
    // The table name must match in full: "filelist" is close to "files" but is not a table of the
    // primary database.
    EXPECT_FALSE(SqliteDBConnector::has_table(session.bind(), "filelist"));

    const SqlitePrimaryFilesBaseOp files(repo.primary);
    // Two packages own this path, or one lists it twice; the lookup returns a row per entry either
    // way.
    EXPECT_EQ(files.find_pkgkey_by_name("/usr/bin/complex_a").size(), 2u);
}

}  // namespace
}  // namespace vx::probe::database
