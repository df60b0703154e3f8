// The repository table records and the queries of the upgrade check on
// hand-made databases (for the corner cases) and on a real repository made by
// rpmbuild and createrepo_c.

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/exception.hpp"
#include "uplift_probe/database/connector/sqlite_db_connector.hpp"
#include "uplift_probe/database/database_error.hpp"
#include "uplift_probe/database/model/primary_files.hpp"
#include "uplift_probe/datastruct/sqlite_database_op.hpp"
#include "uplift_probe/datastruct/supplements_name_parser.hpp"
#include "uplift_probe/datastruct/target_repo_test_support.hpp"

namespace vx::probe {
namespace {

using namespace target_repo_testing;
using common::BaseCustomException;
using database::FieldValue;
using Op = SqliteDatabaseOp;

// A primary.sqlite of the createrepo_c layout in a folder of its own, filled by `sql`.
class HandMadeDb {
  public:
    explicit HandMadeDb(const std::string& sql, const char* tables = kPrimaryTables) {
        exec_sql(path(), std::string(tables) + sql);
    }
    ~HandMadeDb() { database::SqliteDBConnector::close(path()); }
    std::string path() const { return (dir_.path() / "primary.sqlite").string(); }

  private:
    TempDir dir_;
};

std::string package_row(int key, const std::string& name, const std::string& sourcerpm, const std::string& href,
                        int size = 100) {
    return fmt::format(
        "INSERT INTO packages VALUES ({0}, 'id{0}', '{1}', 'noarch', '1.0', '0', '1', 's', 'd', 'u', 1, 2, 'MIT', "
        "'v', 'g', 'h', '{2}', 10, 20, 'p', {4}, 300, 400, '{3}', NULL, 'sha256');\n",
        key, name, sourcerpm, href, size);
}

template <class Entry>
std::vector<std::string> names_of(const std::vector<Entry>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back(entry.name);
    return names;
}

template <class Row>
std::vector<std::string> row_names(const std::vector<Row>& rows) {
    std::vector<std::string> names;
    for (const auto& row : rows)
        names.push_back(row.name().value_or("<null>"));
    return names;
}

template <class Row>
std::vector<std::int64_t> row_keys(const std::vector<Row>& rows) {
    std::vector<std::int64_t> keys;
    for (const auto& row : rows)
        keys.push_back(row.pkgKey().value_or(-1));
    return keys;
}

// ---------------------------------------------------------------------------
// Records

TEST(TargetRepoRows, RowsEqualInEveryFieldAreOneRow) {
    HandMadeDb db(R"(
    INSERT INTO requires VALUES ('a', 'GE', '0', '1', NULL, 1, 'FALSE');
    INSERT INTO requires VALUES ('a', 'GE', '0', '1', NULL, 1, 'FALSE');
    INSERT INTO requires VALUES ('a', 'GE', '0', '1', NULL, 1, 'TRUE');
    INSERT INTO requires VALUES ('b', 'GE', '0', '1', NULL, 1, 'FALSE');
    INSERT INTO conflicts VALUES ('c', NULL, NULL, NULL, NULL, 1);
    INSERT INTO conflicts VALUES ('c', NULL, NULL, NULL, NULL, 1);
    INSERT INTO files VALUES ('/usr/bin/x', 'file', 1);
    INSERT INTO files VALUES ('/usr/bin/x', 'file', 1);
    INSERT INTO files VALUES ('/usr/bin/x', 'dir', 1);
  )");
    const auto reqs = Op::collect_requires(1, db.path());
    ASSERT_EQ(names_of(reqs), (std::vector<std::string>{"a", "a", "b"}));
    EXPECT_EQ(reqs[0].row.pre(), false);
    EXPECT_EQ(reqs[1].row.pre(), true);

    const auto conflicts = Op::collect_conflict_by_key(1, db.path());
    ASSERT_EQ(conflicts.size(), 1U);
    EXPECT_FALSE(conflicts[0].row.flags().has_value());
    EXPECT_FALSE(conflicts[0].row.epoch().has_value());
    EXPECT_FALSE(conflicts[0].row.version().has_value());
    EXPECT_FALSE(conflicts[0].row.release().has_value());
    EXPECT_EQ(conflicts[0].op, "");

    // whole records: one per distinct row; the name column alone: one per table row
    EXPECT_EQ(Op::_search_all_files_by_file_name("/usr/bin/x", db.path()).size(), 2U);
    EXPECT_EQ(Op::collect_main_docs(1, db.path()),
              (std::vector<std::string>{"/usr/bin/x", "/usr/bin/x", "/usr/bin/x"}));
}

TEST(TargetRepoRows, EqualityNeedsTheSameTableAndValues) {
    const std::vector<FieldValue> values = {1, "x", "GE", "0", "1", nullptr};
    EXPECT_EQ(PrimaryRecommends(values), PrimaryRecommends(values));
    EXPECT_NE(PrimaryObsoletes(values), PrimaryConflicts(values));
    EXPECT_NE(PrimarySupplements(values), PrimaryRecommends(values));
    EXPECT_NE(PrimaryRecommends(values), PrimaryRecommends({1, "y", "GE", "0", "1", nullptr}));

    const PrimaryFiles files({1, "/usr/bin/x", "file"});
    EXPECT_EQ(files, PrimaryFiles({1, "/usr/bin/x", "file"}));
    EXPECT_NE(static_cast<const database::SqliteBase&>(files),
              static_cast<const database::SqliteBase&>(FilelistFilelist({1, "/usr/bin", "x", "f"})));
    // the database layer's record of the same table is another type
    EXPECT_NE(static_cast<const database::SqliteBase&>(files),
              static_cast<const database::SqliteBase&>(database::PrimaryFiles({"/usr/bin/x", "file", 1})));
}

TEST(TargetRepoRows, RecordsOfTwoFilesCompareByValue) {
    const std::string sql = "INSERT INTO recommends VALUES ('r', 'EQ', '0', '1', '2', 7);";
    HandMadeDb first(sql);
    HandMadeDb second(sql);
    const auto a = Op::collect_recommends(7, first.path());
    const auto b = Op::collect_recommends(7, second.path());
    ASSERT_EQ(a.size(), 1U);
    ASSERT_EQ(b.size(), 1U);
    EXPECT_EQ(a[0].row, b[0].row);
}

TEST(TargetRepoRows, TextFormIsTheJsonObjectOfTheFields) {
    std::ostringstream out;
    out << PrimaryRequires({1, "b\xc3\xa9ta", "GE", "0", "2.0", nullptr, false});
    EXPECT_EQ(
        out.str(),
        R"({"pkgKey": 1, "name": "b\u00e9ta", "flags": "GE", "epoch": "0", "version": "2.0", "release": null, "pre": false})");
    EXPECT_EQ(PrimaryFiles({3, "/usr/bin/x", "file"}).to_string(),
              R"({"pkgKey": 3, "name": "/usr/bin/x", "type": "file"})");
    EXPECT_EQ(FilelistFilelist({3, "/usr/bin", "a/b", "fd"}).to_string(),
              R"({"pkgKey": 3, "dirname": "/usr/bin", "filenames": "a/b", "filetypes": "fd"})");
    EXPECT_EQ(PrimaryRequires::table().name, "requires");
    EXPECT_EQ(PrimarySupplements::table().name, "supplements");
}

// ---------------------------------------------------------------------------
// Dependency queries

TEST(TargetRepoDependencyQueries, FlagsBecomeOperatorTexts) {
    HandMadeDb db(R"(
    INSERT INTO requires VALUES ('eq', 'EQ', '0', '1', NULL, 1, 'FALSE');
    INSERT INTO requires VALUES ('ge', 'GE', '0', '1', NULL, 1, 'FALSE');
    INSERT INTO requires VALUES ('gt', 'GT', '0', '1', NULL, 1, 'FALSE');
    INSERT INTO requires VALUES ('lt', 'LT', '0', '1', NULL, 1, 'FALSE');
    INSERT INTO requires VALUES ('le', 'LE', '0', '1', NULL, 1, 'FALSE');
    INSERT INTO requires VALUES ('ne', 'NE', '0', '1', NULL, 1, 'FALSE');
    INSERT INTO requires VALUES ('none', NULL, NULL, NULL, NULL, 1, 'FALSE');
    INSERT INTO requires VALUES ('odd', 'XX', '0', '1', NULL, 1, 'FALSE');
    INSERT INTO requires VALUES ('other', 'GE', '0', '1', NULL, 2, 'FALSE');
  )");
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& entry : Op::collect_requires(1, db.path())) {
        got.emplace_back(entry.name, entry.op);
        // the record keeps the stored flag
        if (entry.name == "ge") {
            EXPECT_EQ(entry.row.flags(), "GE");
        }
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"eq", "="},
                                                                     {"ge", ">="},
                                                                     {"gt", ">"},
                                                                     {"lt", "<"},
                                                                     {"le", "<="},
                                                                     {"ne", "!="},
                                                                     {"none", ""},
                                                                     {"odd", ""}}));
    EXPECT_TRUE(Op::collect_requires(3, db.path()).empty());
    EXPECT_TRUE(Op::collect_provides_by_key(1, db.path()).empty());
}

TEST(TargetRepoDependencyQueries, ObsoletesAndSupplementsAreMappedInTheReturnedRecordsOnly) {
    HandMadeDb db(R"(
    INSERT INTO obsoletes VALUES ('old', 'GE', '0', '1', NULL, 1);
    INSERT INTO obsoletes VALUES ('older', 'GE', '0', '1', NULL, 2);
    INSERT INTO supplements VALUES ('(a and b)', NULL, NULL, NULL, NULL, 1);
    INSERT INTO supplements VALUES ('c', 'LT', '0', '2', NULL, 2);
  )");
    for (int round = 0; round < 2; ++round) {
        const auto obsoletes = Op::search_all_by_name_from_obsoletes("old", db.path());
        ASSERT_EQ(obsoletes.size(), 1U);  // "older" is another name
        EXPECT_EQ(obsoletes[0].flags(), ">=");
        EXPECT_EQ(obsoletes[0].pkgKey(), 1);
        const auto supplements = Op::collect_all_supplements(db.path());
        ASSERT_EQ(supplements.size(), 2U);
        EXPECT_EQ(supplements[0].flags(), "");
        EXPECT_EQ(supplements[1].flags(), "<");
    }
    database::SqliteDBConnector::close(db.path());
    // the file still holds the stored flags
    database::SqliteDBConnector connector(db.path());
    auto session = connector.enter();
    const auto stored = session.query<PrimaryObsoletes>().filter(database::equal("name", "old")).all();
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].flags(), "GE");
}

TEST(TargetRepoDependencyQueries, MissingTables) {
    TempDir dir;
    const std::string path = (dir.path() / "bare.sqlite").string();
    exec_sql(path,
             "CREATE TABLE provides (  name TEXT,  flags TEXT,  epoch TEXT,  version TEXT,  release TEXT,  pkgKey "
             "INTEGER );");
    // tested for: an empty answer
    EXPECT_TRUE(Op::collect_requires(1, path).empty());
    EXPECT_TRUE(Op::collect_conflict_by_key(1, path).empty());
    EXPECT_TRUE(Op::collect_recommends(1, path).empty());
    EXPECT_TRUE(Op::collect_all_supplements(path).empty());
    EXPECT_TRUE(Op::collect_main_docs(1, path).empty());
    // not tested for: the database's error
    EXPECT_THROW(Op::search_all_by_name_from_obsoletes("x", path), database::DatabaseError);
    EXPECT_THROW(Op::collect_file_list_by_key(1, path), database::DatabaseError);
    database::SqliteDBConnector::close(path);
}

TEST(TargetRepoDependencyQueries, MissingFileIsTheConnectorsError) {
    const std::string path = "/nonexistent/vx/primary.sqlite";
    try {
        Op::collect_requires(1, path);
        FAIL() << "no error";
    } catch (const BaseCustomException& error) {
        EXPECT_EQ(error.message(), "file " + path + " not exists");
    }
    EXPECT_THROW(Op::search_all_packages_by_name("a", path), BaseCustomException);
    EXPECT_THROW(Op::find_pkg_size_by_location_href(path, "a.rpm"), BaseCustomException);
}

// ---------------------------------------------------------------------------
// Package queries

TEST(TargetRepoPackageQueries, PackageFileNameIsComparedExactly) {
    HandMadeDb both(package_row(1, "pa", "pa-1.0-1.src.rpm", "Packages/pa-1.0-1.noarch.rpm") +
                    package_row(2, "a", "a-1.0-1.src.rpm", "Packages/a/a-1.0-1.noarch.rpm"));
    const auto found = Op::search_package_by_pkg_name("a-1.0-1.noarch.rpm", both.path());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->pkgKey(), 2);
    EXPECT_FALSE(Op::search_package_by_pkg_name("A-1.0-1.noarch.rpm", both.path()).has_value());
    EXPECT_FALSE(Op::search_package_by_pkg_name("%", both.path()).has_value());

    HandMadeDb only(package_row(1, "pa", "pa-1.0-1.src.rpm", "Packages/pa-1.0-1.noarch.rpm"));
    EXPECT_FALSE(Op::search_package_by_pkg_name("a-1.0-1.noarch.rpm", only.path()).has_value());
}

TEST(TargetRepoPackageQueries, PackageFileNameLookupInACacheSpanAnswersAsRowByRow) {
    // name of the row found (or "-"), looked up without and within a cache span
    const auto found_names = [](const std::string& path, const std::vector<std::string>& file_names) {
        std::vector<std::string> out;
        for (const std::string& file_name : file_names) {
            const auto row = Op::search_package_by_pkg_name(file_name, path);
            out.push_back(row ? row->name().value_or("<null>") : "-");
        }
        return out;
    };
    const std::vector<std::string> asked{"a-1.0-1.noarch.rpm", "A-1.0-1.noarch.rpm",    "%", "", "twice-1-1.noarch.rpm",
                                         "b-1-1.noarch.rpm",   "missing-1-1.noarch.rpm"};
    HandMadeDb db(package_row(1, "pa", "s", "Packages/pa-1.0-1.noarch.rpm") +
                  package_row(2, "a", "s", "Packages/a/a-1.0-1.noarch.rpm") +
                  package_row(3, "first", "s", "x/twice-1-1.noarch.rpm") +
                  package_row(4, "second", "s", "y/twice-1-1.noarch.rpm") +
                  "INSERT INTO packages (pkgKey, name) VALUES (5, 'nohref');\n" +
                  package_row(6, "b", "s", "b-1-1.noarch.rpm") + package_row(7, "folder", "s", "Packages/"));
    // no location matches nothing, not even the empty name; a location ending in "/" has it
    const std::vector<std::string> want{"a", "-", "-", "folder", "first", "b", "-"};
    EXPECT_EQ(found_names(db.path(), asked), want);
    {
        const Op::ReadCache cache;
        EXPECT_EQ(found_names(db.path(), asked), want);
    }

    // Keys that are not distinct: every lookup goes row by row, the first row of a key counting.
    std::string tables(kPrimaryTables);
    const std::string key_column = "pkgKey INTEGER PRIMARY KEY";
    tables.replace(tables.find(key_column), key_column.size(), "pkgKey INTEGER");
    HandMadeDb shared_keys(package_row(1, "x", "s", "x-1-1.noarch.rpm") + package_row(1, "y", "s", "y-1-1.noarch.rpm") +
                               package_row(2, "z", "s", "y-1-1.noarch.rpm"),
                           tables.c_str());
    const std::vector<std::string> names{"x-1-1.noarch.rpm", "y-1-1.noarch.rpm"};
    const std::vector<std::string> plain = found_names(shared_keys.path(), names);
    EXPECT_EQ(plain, (std::vector<std::string>{"x", "y"}));
    const Op::ReadCache cache;
    EXPECT_EQ(found_names(shared_keys.path(), names), plain);
}

TEST(TargetRepoPackageQueries, SourcePackagePrefixTakesWildcardsLiterally) {
    HandMadeDb db(
        package_row(1, "abc", "abc-1.0-1.src.rpm", "a1.rpm") +
        package_row(2, "abc-tools", "abc-tools-2.0-1.src.rpm", "a2.rpm") +
        package_row(3, "ABC", "ABC-1.0-1.src.rpm", "a3.rpm") + package_row(4, "abcd", "abcd-1.0-1.src.rpm", "a4.rpm") +
        package_row(5, "abc", "abc.src.rpm", "a5.rpm") + package_row(6, "a_c", "a_c-1.0-1.src.rpm", "a6.rpm") +
        package_row(7, "a%c", "a%c-1.0-1.src.rpm", "a7.rpm") + package_row(8, "a\\c", "a\\c-1.0-1.src.rpm", "a8.rpm"));
    const auto keys = [&](const std::string& shortname) {
        return row_keys(Op::search_all_packages_by_sourcerpm_shortname(shortname, db.path()));
    };
    EXPECT_EQ(keys("abc"), (std::vector<std::int64_t>{1, 2, 3}));
    // "_", "%" and "\" in a name stand for themselves
    EXPECT_EQ(keys("a_c"), (std::vector<std::int64_t>{6}));
    EXPECT_EQ(keys("a%c"), (std::vector<std::int64_t>{7}));
    EXPECT_EQ(keys("a\\c"), (std::vector<std::int64_t>{8}));
    EXPECT_TRUE(keys("%").empty());

    EXPECT_EQ(row_keys(Op::search_all_packages_by_rpm_sourcerpm("abc-1.0-1.src.rpm", db.path())),
              (std::vector<std::int64_t>{1}));
    EXPECT_EQ(row_keys(Op::search_all_packages_by_name("abc", db.path())), (std::vector<std::int64_t>{1, 5}));
    EXPECT_TRUE(Op::search_all_packages_by_name("Abc", db.path()).empty());
}

TEST(TargetRepoPackageQueries, KeyLookups) {
    HandMadeDb db(package_row(1, "abc", "abc-1.0-1.src.rpm", "Packages/a/abc-1.0-1.x86_64.rpm") +
                  package_row(2, "abd", "abd-1.0-1.src.rpm", "abd-1.0-1.x86_64.rpm"));
    EXPECT_EQ(Op::search_software_name_by_pkg_key(1, db.path()), "abc-1.0-1.x86_64.rpm");
    EXPECT_EQ(Op::search_software_name_by_pkg_key(2, db.path()), "abd-1.0-1.x86_64.rpm");
    EXPECT_EQ(Op::search_software_shortname_by_pkg_key(1, db.path()), "abc");
    ASSERT_TRUE(Op::search_software_info_by_pkg_key(2, db.path()).has_value());
    EXPECT_EQ(Op::search_software_info_by_pkg_key(2, db.path())->name(), "abd");

    EXPECT_FALSE(Op::search_software_info_by_pkg_key(9, db.path()).has_value());
    EXPECT_EQ(Op::search_software_name_by_pkg_key(9, db.path()), "");
    EXPECT_EQ(Op::search_software_shortname_by_pkg_key(9, db.path()), "");
    EXPECT_TRUE(Op::collect_packages_by_key(9, db.path()).empty());

    const base::json::Value info = Op::collect_packages_by_key(1, db.path());
    EXPECT_EQ(info.size(), 25U);
    EXPECT_FALSE(info.contains("pkgKey"));
    EXPECT_EQ(info["name"], "abc");
    EXPECT_EQ(info["size_package"], 100);
    EXPECT_TRUE(info["location_base"].is_null());
}

TEST(TargetRepoPackageQueries, ReadCacheKeepsResultsForItsSpanOnly) {
    HandMadeDb db(package_row(1, "abc", "abc-1.0-1.src.rpm", "Packages/abc-1.0-1.x86_64.rpm"));
    const std::string add_row = package_row(2, "abc", "abc-2.0-1.src.rpm", "Packages/abc-2.0-1.x86_64.rpm");
    EXPECT_FALSE(Op::ReadCache::active());
    {
        const Op::ReadCache cache;
        EXPECT_TRUE(Op::ReadCache::active());
        EXPECT_EQ(Op::search_all_packages_by_name("abc", db.path()).size(), 1u);
        EXPECT_EQ(Op::search_software_name_by_pkg_key(1, db.path()), "abc-1.0-1.x86_64.rpm");
        EXPECT_EQ(Op::search_software_name_by_pkg_key(9, db.path()), "");
        {
            const Op::ReadCache nested;
            EXPECT_EQ(Op::search_all_packages_by_name("abc", db.path()).size(), 1u);
        }
        // one kept result per query, file and value; the nested scope kept them too
        EXPECT_EQ(Op::ReadCache::size(), 3u);
        // a missing file is still the connector's error, and nothing is kept for it
        EXPECT_THROW(Op::search_all_packages_by_name("abc", db.path() + ".none"), BaseCustomException);
        EXPECT_EQ(Op::ReadCache::size(), 3u);
    }
    EXPECT_FALSE(Op::ReadCache::active());
    EXPECT_EQ(Op::ReadCache::size(), 0u);
    // the span's read transaction has ended: a writer is not kept waiting, and the
    // next lookups see what it wrote
    exec_sql(db.path(), add_row);
    EXPECT_EQ(Op::search_all_packages_by_name("abc", db.path()).size(), 2u);
    const Op::ReadCache again;
    EXPECT_EQ(Op::search_all_packages_by_name("abc", db.path()).size(), 2u);
    const auto engine = database::SqliteDBConnector::cached_engine(db.path());
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->connections_opened(), 1u) << "one connection, its statements prepared once";
}

TEST(TargetRepoPackageQueries, ReadCacheOfIndexesKeepsNoLookupResults) {
    HandMadeDb db(package_row(1, "abc", "abc-1.0-1.src.rpm", "Packages/abc-1.0-1.x86_64.rpm") +
                  package_row(2, "abd", "abd-1.0-1.src.rpm", "Packages/abd-1.0-1.x86_64.rpm"));
    {
        const Op::ReadCache cache(Op::ReadCache::Keep::indexes);
        EXPECT_TRUE(Op::ReadCache::active());
        ASSERT_TRUE(Op::search_package_by_pkg_name("abd-1.0-1.x86_64.rpm", db.path()).has_value());
        EXPECT_EQ(Op::search_package_by_pkg_name("abd-1.0-1.x86_64.rpm", db.path())->pkgKey(), 2);
        EXPECT_FALSE(Op::search_package_by_pkg_name("abe-1.0-1.x86_64.rpm", db.path()).has_value());
        EXPECT_EQ(Op::search_software_name_by_pkg_key(1, db.path()), "abc-1.0-1.x86_64.rpm");
        // only the file's name index and a remembered fact are kept
        EXPECT_EQ(Op::ReadCache::remember("fact", db.path(), [] { return std::string("kept"); }), "kept");
        EXPECT_EQ(Op::ReadCache::size(), 2u);
        {
            // a span inside that keeps results keeps them, for the outer span's time
            const Op::ReadCache nested;
            EXPECT_EQ(Op::search_software_name_by_pkg_key(2, db.path()), "abd-1.0-1.x86_64.rpm");
            EXPECT_EQ(Op::ReadCache::size(), 3u);
        }
        EXPECT_EQ(Op::search_software_name_by_pkg_key(1, db.path()), "abc-1.0-1.x86_64.rpm");
        EXPECT_EQ(Op::ReadCache::size(), 3u);
    }
    EXPECT_EQ(Op::ReadCache::size(), 0u);
    const auto engine = database::SqliteDBConnector::cached_engine(db.path());
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->connections_opened(), 1u) << "the span's one session served every lookup";
}

TEST(TargetRepoPackageQueries, SizeOfThePackageFileInKibibytes) {
    HandMadeDb db(package_row(1, "a", "a.src.rpm", "Packages/a-1.0-1.noarch.rpm", 2048) +
                  package_row(2, "b", "b.src.rpm", "Packages/b-1.0-1.noarch.rpm", 1000) +
                  package_row(3, "c", "c.src.rpm", "c-1.0-1.noarch.rpm", 1000) +
                  package_row(4, "d", "d.src.rpm", "Packages/x/d-1.0-1.noarch.rpm", 1000) +
                  package_row(5, "e", "e.src.rpm", "Packages/e-1.0-1.noarch.rpm", 1) +
                  package_row(6, "e", "e.src.rpm", "Packages/e-1.0-1.noarch.rpm", 2));
    EXPECT_EQ(Op::find_pkg_size_by_location_href(db.path(), "a-1.0-1.noarch.rpm"), 2.0);
    EXPECT_EQ(Op::find_pkg_size_by_location_href(db.path(), "b-1.0-1.noarch.rpm"), 0.9765625);
    EXPECT_FALSE(Op::find_pkg_size_by_location_href(db.path(), "c-1.0-1.noarch.rpm").has_value());
    EXPECT_FALSE(Op::find_pkg_size_by_location_href(db.path(), "d-1.0-1.noarch.rpm").has_value());
    EXPECT_THROW(Op::find_pkg_size_by_location_href(db.path(), "e-1.0-1.noarch.rpm"), database::MultipleRowsError);
}

TEST(TargetRepoPackageQueries, CommandTableLookupAddsTheRpmEnding) {
    HandMadeDb db(R"(
    CREATE TABLE command (command_id INTEGER NOT NULL PRIMARY KEY UNIQUE, command VARCHAR(255), pkg_name VARCHAR(255));
    INSERT INTO command VALUES (1, '/usr/bin/abc', 'abc-1.0-1.x86_64.rpm');
  )",
                  "");
    EXPECT_TRUE(Op::search_package_by_name_from_command_table("abc-1.0-1.x86_64", db.path()));
    EXPECT_FALSE(Op::search_package_by_name_from_command_table("abc-1.0-1.x86_64.rpm", db.path()));
    EXPECT_FALSE(Op::search_package_by_name_from_command_table("abc", db.path()));
}

// ---------------------------------------------------------------------------
// File and provider queries

TEST(TargetRepoProviderQueries, NameLookupFallsBackToTheLastComponentThenToUsr) {
    HandMadeDb db(R"(
    INSERT INTO provides VALUES ('cap', NULL, NULL, NULL, NULL, 1);
    INSERT INTO provides VALUES ('/usr/cap', NULL, NULL, NULL, NULL, 2);
    INSERT INTO provides VALUES ('gzip', 'EQ', '0', '1.12', '1', 3);
    INSERT INTO provides VALUES ('gzip', 'EQ', '0', '1.13', '1', 4);
    INSERT INTO provides VALUES ('/usr/bin/sh', NULL, NULL, NULL, NULL, 5);
  )");
    const auto keys = [&](const std::string& name) {
        return row_keys(Op::search_all_provide_by_provide_name(name, db.path()));
    };
    EXPECT_EQ(keys("cap"), (std::vector<std::int64_t>{1}));     // exact rows, no fallback
    EXPECT_EQ(keys(" cap\n"), (std::vector<std::int64_t>{1}));  // stripped
    EXPECT_EQ(keys("/usr/bin/gzip"), (std::vector<std::int64_t>{3, 4}));
    EXPECT_EQ(keys("bin/sh"), (std::vector<std::int64_t>{5}));
    EXPECT_EQ(keys("/bin/sh"), (std::vector<std::int64_t>{5}));
    EXPECT_TRUE(keys("/usr/bin/").empty());
    EXPECT_TRUE(keys("nothing").empty());
    // a blank name opens nothing: no error even for a missing file
    EXPECT_TRUE(Op::search_all_provide_by_provide_name(" \t\n", "/nonexistent/p.sqlite").empty());
    EXPECT_TRUE(Op::search_all_provide_by_file_name("\u3000", "/nonexistent/p.sqlite").empty());
}

TEST(TargetRepoProviderQueries, OwnersOfAFileGiveAllTheirProvides) {
    HandMadeDb db(R"(
    INSERT INTO files VALUES ('/usr/bin/shared', 'file', 2);
    INSERT INTO files VALUES ('/usr/bin/shared', 'file', 1);
    INSERT INTO files VALUES ('/usr/bin/other', 'file', 3);
    INSERT INTO provides VALUES ('one', NULL, NULL, NULL, NULL, 1);
    INSERT INTO provides VALUES ('two', NULL, NULL, NULL, NULL, 2);
    INSERT INTO provides VALUES ('two-more', NULL, NULL, NULL, NULL, 2);
  )");
    EXPECT_EQ(row_names(Op::search_all_provide_by_file_name("/usr/bin/shared", db.path())),
              (std::vector<std::string>{"two", "two-more", "one"}));
    EXPECT_EQ(row_names(Op::search_all_provide_by_file_name("/bin/shared", db.path())),
              (std::vector<std::string>{"two", "two-more", "one"}));
    EXPECT_TRUE(Op::search_all_provide_by_file_name("/usr/bin/other", db.path()).empty());
    EXPECT_TRUE(Op::search_all_provide_by_file_name("/usr/bin/none", db.path()).empty());
}

struct FilterCase {
    std::string dirname, filenames, filetypes;
    std::vector<std::string> paths;
};

class TargetRepoFilelistDecoding : public ::testing::TestWithParam<FilterCase> {};

TEST_P(TargetRepoFilelistDecoding, KeepsThePlainFiles) {
    const FilterCase& c = GetParam();
    EXPECT_EQ(Op::_filter_file({FilelistFilelist({1, c.dirname, c.filenames, c.filetypes})}), c.paths);
}

INSTANTIATE_TEST_SUITE_P(Rows, TargetRepoFilelistDecoding,
                         ::testing::Values(FilterCase{"/usr/bin", "a/b/c", "fdf", {"/usr/bin/a", "/usr/bin/c"}},
                                           FilterCase{"/", "a/b", "ff", {"/a", "/b"}},
                                           FilterCase{"/usr/bin", "a/b/c", "ff", {"/usr/bin/a", "/usr/bin/b"}},
                                           FilterCase{"/usr/bin", "a/b", "fff", {"/usr/bin/a", "/usr/bin/b"}},
                                           FilterCase{
                                               "/usr/bin", "a//c", "fff", {"/usr/bin/a", "/usr/bin/", "/usr/bin/c"}},
                                           FilterCase{"/usr/", "a//c", "fff", {"/usr/a", "/usr/", "/usr/c"}},
                                           FilterCase{"", "a", "f", {"a"}}, FilterCase{"/usr", "", "f", {"/usr/"}},
                                           FilterCase{"/var/log", "x/y", "gd", {}}));

TEST(TargetRepoFileQueries, FileListOfAPackage) {
    TempDir dir;
    const std::string path = (dir.path() / "filelists.sqlite").string();
    exec_sql(path, std::string(kFilelistTables) + R"(
    INSERT INTO filelist VALUES (1, '/usr/bin', 'a/b', 'fd');
    INSERT INTO filelist VALUES (1, '/etc', 'c', 'f');
    INSERT INTO filelist VALUES (1, '/etc', 'c/d', 'ff');
    INSERT INTO filelist VALUES (2, '/opt', 'z', 'f');
  )");
    EXPECT_EQ(Op::collect_file_list_by_key(1, path),
              (std::vector<std::string>{"/usr/bin/a", "/etc/c", "/etc/c", "/etc/d"}));
    EXPECT_TRUE(Op::collect_file_list_by_key(3, path).empty());
    database::SqliteDBConnector::close(path);
}

// ---------------------------------------------------------------------------
// A real repository: versioned, unversioned, rich and file requires

class TargetRepoRealQueries : public ::testing::Test {
  protected:
    static void TearDownTestSuite() {
        database::SqliteDBConnector::close(FixtureRepo::get().primary());
        database::SqliteDBConnector::close(FixtureRepo::get().filelists());
    }
    const std::string& primary() const { return FixtureRepo::get().primary(); }
    const std::string& filelists() const { return FixtureRepo::get().filelists(); }
    std::int64_t key_of(const std::string& name) const {
        const auto rows = Op::search_all_packages_by_name(name, primary());
        EXPECT_EQ(rows.size(), 1U) << name;
        return rows.empty() ? -1 : rows.front().pkgKey().value_or(-1);
    }
};

TEST_F(TargetRepoRealQueries, RequiresAndTheirProviders) {
    const std::int64_t alpha = key_of("alpha");
    const std::int64_t beta = key_of("beta");
    const std::int64_t gamma = key_of("gamma");

    struct Seen {
        std::string op;
        std::optional<std::string> epoch, version;
        std::optional<bool> pre;
    };
    std::map<std::string, std::vector<Seen>> reqs;
    for (const auto& entry : Op::collect_requires(alpha, primary())) {
        reqs[entry.name].push_back({entry.op, entry.row.epoch(), entry.row.version(), entry.row.pre()});
        EXPECT_EQ(entry.row.pkgKey(), alpha);
    }
    ASSERT_EQ(reqs.size(), 5U);
    EXPECT_EQ(reqs["beta"].at(0).op, ">=");
    EXPECT_EQ(reqs["beta"].at(0).version, "2.0");
    ASSERT_EQ(reqs["gamma"].size(), 2U);  // unversioned and "gamma >= 2:3"
    std::set<std::string> gamma_ops = {reqs["gamma"][0].op, reqs["gamma"][1].op};
    EXPECT_EQ(gamma_ops, (std::set<std::string>{"", ">="}));
    for (const Seen& seen : reqs["gamma"]) {
        if (seen.op == ">=") {
            EXPECT_EQ(seen.epoch, "2");
        }
    }
    EXPECT_EQ(reqs["/usr/bin/tool"].at(0).op, "");
    EXPECT_EQ(reqs["(beta or delta)"].at(0).op, "");
    EXPECT_EQ(reqs["shadow-tool"].at(0).pre, true);
    EXPECT_EQ(reqs["beta"].at(0).pre, false);

    // capabilities by name, files by their owners; a rich dependency has no provider row
    EXPECT_EQ(row_keys(Op::search_all_provide_by_provide_name("beta", primary())), (std::vector<std::int64_t>{beta}));
    const auto gamma_provides = Op::search_all_provide_by_provide_name("gamma", primary());
    ASSERT_EQ(gamma_provides.size(), 1U);
    EXPECT_EQ(gamma_provides[0].epoch(), "2");
    EXPECT_EQ(gamma_provides[0].version(), "3");
    EXPECT_TRUE(Op::search_all_provide_by_provide_name("/usr/bin/tool", primary()).empty());
    EXPECT_EQ(row_names(Op::search_all_provide_by_file_name("/usr/bin/tool", primary())),
              (std::vector<std::string>{"beta"}));
    EXPECT_EQ(row_names(Op::search_all_provide_by_file_name("/bin/tool", primary())),
              (std::vector<std::string>{"beta"}));
    EXPECT_TRUE(Op::search_all_provide_by_provide_name("(beta or delta)", primary()).empty());
    EXPECT_TRUE(Op::search_all_provide_by_file_name("(beta or delta)", primary()).empty());
    EXPECT_EQ(row_keys(Op::search_all_provide_by_provide_name("/usr/bin/gzip-compat", primary())),
              (std::vector<std::int64_t>{gamma}));

    std::vector<std::string> provides = names_of(Op::collect_provides_by_key(alpha, primary()));
    std::sort(provides.begin(), provides.end());
    EXPECT_EQ(provides, (std::vector<std::string>{"alpha", "alpha-cap"}));
}

TEST_F(TargetRepoRealQueries, WeakDependenciesConflictsAndObsoletes) {
    const std::int64_t alpha = key_of("alpha");
    const std::int64_t beta = key_of("beta");

    const auto recommends = Op::collect_recommends(beta, primary());
    ASSERT_EQ(recommends.size(), 1U);
    EXPECT_EQ(recommends[0].name, "gamma");
    const auto conflicts = Op::collect_conflict_by_key(beta, primary());
    ASSERT_EQ(conflicts.size(), 1U);
    EXPECT_EQ(conflicts[0].name, "delta");
    EXPECT_EQ(conflicts[0].op, "<");
    EXPECT_EQ(conflicts[0].row.flags(), "LT");
    const auto obsoletes = Op::search_all_by_name_from_obsoletes("oldbeta", primary());
    ASSERT_EQ(obsoletes.size(), 1U);
    EXPECT_EQ(obsoletes[0].pkgKey(), beta);
    EXPECT_EQ(obsoletes[0].flags(), "<");
    EXPECT_TRUE(Op::search_all_by_name_from_obsoletes("oldbet", primary()).empty());

    const auto supplements = Op::collect_all_supplements(primary());
    ASSERT_EQ(supplements.size(), 1U);
    EXPECT_EQ(supplements[0].pkgKey(), beta);
    std::vector<std::string> tokens;
    for (const Symbol& symbol : SupplementsNameParser::parser_supplements_name(supplements[0].name().value_or("")))
        tokens.push_back(symbol.value);
    EXPECT_EQ(tokens, (std::vector<std::string>{"(", "alpha", "and", "gamma", ")"}));
    EXPECT_TRUE(Op::collect_recommends(alpha, primary()).empty());
}

TEST_F(TargetRepoRealQueries, PackagesAndFiles) {
    const std::int64_t alpha = key_of("alpha");
    const std::int64_t my_pkg = key_of("my_pkg");

    const auto by_file_name = Op::search_package_by_pkg_name("my_pkg-1-1.noarch.rpm", primary());
    ASSERT_TRUE(by_file_name.has_value());
    EXPECT_EQ(by_file_name->pkgKey(), my_pkg);
    // "_" is no wildcard: myXpkg is not a member of my_pkg's source package
    EXPECT_EQ(row_keys(Op::search_all_packages_by_sourcerpm_shortname("my_pkg", primary())),
              (std::vector<std::int64_t>{my_pkg}));
    EXPECT_EQ(Op::search_software_name_by_pkg_key(alpha, primary()), "alpha-1.0-1.noarch.rpm");
    EXPECT_EQ(Op::search_software_shortname_by_pkg_key(alpha, primary()), "alpha");
    const base::json::Value info = Op::collect_packages_by_key(alpha, primary());
    EXPECT_EQ(info.size(), 25U);
    EXPECT_EQ(info["rpm_sourcerpm"], "alpha-1.0-1.src.rpm");
    EXPECT_TRUE(info["size_package"].is_number_integer());
    // createrepo_c keeps the packages at the top of this repository
    EXPECT_FALSE(Op::find_pkg_size_by_location_href(primary(), "alpha-1.0-1.noarch.rpm").has_value());

    EXPECT_EQ(Op::collect_main_docs(alpha, primary()), (std::vector<std::string>{"/usr/bin/alpha"}));
    std::vector<std::string> files = Op::collect_file_list_by_key(alpha, filelists());
    std::sort(files.begin(), files.end());
    // the link counts as a plain file; the folder and the ghost do not
    EXPECT_EQ(files, (std::vector<std::string>{"/usr/bin/alpha", "/usr/share/alpha/a", "/usr/share/alpha/b",
                                               "/usr/share/alpha/link"}));
}

}  // namespace
}  // namespace vx::probe
