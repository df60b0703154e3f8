#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json.hpp"
#include "support/test_paths.hpp"
#include "uplift_probe/check/check_test_support.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/datastruct/sqlite_database_op.hpp"

namespace vx::probe::check {
namespace {

namespace json = base::json;
namespace stdfs = std::filesystem;
using probe::testing::run_ok;
using testing::TempDir;

// Two rpm-md repositories made by createrepo_c from packages built for the
// test: "a" with every package, "b" with a copy of vxcore-1.0-1.x86_64.rpm.
class RealRepository : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        const std::string fixture = (vx::test::source_dir() / "tests" / "fixtures" / "fixture.py").string();
        const stdfs::path root = dir_->path();
        probe::testing::write_text(root / "packages.json", R"([
      {"name": "vxcore", "version": "1.0", "release": "1",
       "requires": ["zzlib", "aalib >= 1.0", "mmlib", "aalib < 3"],
       "provides": ["vxcore-api = 2.0-1", "config(vxcore) = 1.0-1", "vxcore-plain", "/opt/vx/bin/vxcore"],
       "conflicts": ["oldvx < 1.0", "othervx >= 0:2.0"],
       "recommends": ["vxextra"],
       "files": ["/usr/bin/vxcore", {"path": "/etc/vxcore.conf", "content": "a=1\n", "config": "noreplace"},
                 {"path": "/usr/share/vxcore", "dir": true}, {"path": "/var/log/vxcore.log", "ghost": true}]},
      {"name": "vxcore", "version": "0.9", "release": "1"},
      {"name": "vxcore", "version": "1.0", "release": "1", "arch": "i686"},
      {"name": "vxdata", "version": "2.1", "release": "3", "epoch": 2, "arch": "noarch",
       "files": ["/usr/share/vxdata/a"]}
    ])");
        const std::string a = (root / "rpms-a").string();
        const std::string b = (root / "rpms-b").string();
        run_ok({"python3", fixture, "build", "--bulk", "-o", a, (root / "packages.json").string()});
        stdfs::create_directories(b);
        stdfs::copy_file(stdfs::path(a) / "vxcore-1.0-1.x86_64.rpm", stdfs::path(b) / "vxcore-1.0-1.x86_64.rpm");
        for (const auto& [rpms, name] : {std::pair{a, "a"}, std::pair{b, "b"}}) {
            run_ok({"python3", fixture, "repo", rpms});
            const stdfs::path store = root / "store" / name;
            stdfs::create_directories(store);
            run_ok({"python3", fixture, "unpack", rpms, "primary_db", (store / "primary.sqlite").string()});
            run_ok({"python3", fixture, "unpack", rpms, "filelists_db", (store / "filelists.sqlite").string()});
        }
    }
    static void TearDownTestSuite() {
        for (const char* name : {"a", "b"}) {
            for (const char* file : {"primary.sqlite", "filelists.sqlite"}) {
                database::SqliteDBConnector::close((dir_->path() / "store" / name / file).string());
            }
        }
        delete dir_;
    }

    void SetUp() override {
        ASSERT_TRUE(stdfs::exists(dir_->path() / "store" / "b" / "primary.sqlite"));
        check_.dest_data.add_source((dir_->path() / "store").string(), (dir_->path() / "store").string());
        primaries_ = check_.dest_data.find_file_by_suffix("primary.sqlite");
        ASSERT_EQ(primaries_.size(), 2u);
    }

    static TempDir* dir_;
    TempDir own_;
    SoftwareCheck check_{testing::options(own_)};
    std::vector<std::string> primaries_;
};

TempDir* RealRepository::dir_ = nullptr;

TEST_F(RealRepository, LookupByFileName) {
    const auto found = check_._search_pkg_info_by_pkg_name("vxcore-1.0-1.x86_64.rpm");
    ASSERT_TRUE(found.found());
    EXPECT_EQ(found.pkg_name, "vxcore-1.0-1.x86_64.rpm");
    EXPECT_EQ(found.primary_db_path, primaries_.front());  // equal versions: the database listed first
    const auto row = SqliteDatabaseOp::search_software_info_by_pkg_key(*found.pkg_key, found.primary_db_path);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->location_href().value_or(""), "vxcore-1.0-1.x86_64.rpm");

    EXPECT_TRUE(check_._search_pkg_info_by_pkg_name("vxdata-2.1-3.noarch.rpm").found());
    EXPECT_TRUE(check_._search_pkg_info_by_pkg_name("vxcore-0.9-1.x86_64.rpm").found());
    for (const char* missing :
         {"vxcore-1.0-1.i686.rpm", "vxcore-1.0-1.x86_64", "VXCORE-1.0-1.x86_64.rpm", "nope-1-1.rpm"}) {
        const auto none = check_._search_pkg_info_by_pkg_name(missing);
        EXPECT_FALSE(none.found()) << missing;
        EXPECT_FALSE(none.pkg_key.has_value());
        EXPECT_EQ(none.primary_db_path, "");
    }
}

TEST_F(RealRepository, RecordOfATargetPackage) {
    check_._collect_dest_package_info("vxcore-1.0-1.x86_64.rpm");
    ASSERT_EQ(check_.dest_package_info.size(), 1u);
    const SoftwareCollectData& record = check_.dest_package_info.at("vxcore-1.0-1.x86_64.rpm");
    const json::Value fields = record.to_json();

    std::vector<std::string> keys;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"src_pkg_name", "pkg_info", "rpm_requires", "pkgfile_offers",
                                              "rpm_conflicts", "python_import", "python_map", "so_requires", "files",
                                              "main_docs", "require_pkg", "provide_pkg", "symbols", "shell_command",
                                              "rpm_recommends", "package_source"}));
    EXPECT_EQ(fields.at("pkg_info").at("name"), "vxcore");
    EXPECT_EQ(fields.at("pkg_info").at("location_href"), "vxcore-1.0-1.x86_64.rpm");
    EXPECT_FALSE(fields.at("pkg_info").contains("pkgKey"));
    EXPECT_EQ(fields.at("pkg_info").size(), 25u);

    EXPECT_EQ(fields.at("rpm_requires"), json::loads(R"([
    ["aalib", ">=", {"epoch": ["0"], "version": ["1"], "release": []}],
    ["aalib", "<", {"epoch": ["0"], "version": ["3"], "release": []}],
    ["mmlib", "", {"epoch": [], "version": [], "release": []}],
    ["zzlib", "", {"epoch": [], "version": [], "release": []}]])"));
    EXPECT_EQ(fields.at("rpm_conflicts"), json::loads(R"([
    ["oldvx", "<", {"epoch": ["0"], "version": ["1"], "release": []}],
    ["othervx", ">=", {"epoch": ["0"], "version": ["2"], "release": []}]])"));
    EXPECT_EQ(fields.at("rpm_recommends"),
              json::loads(R"([["vxextra", "", {"epoch": [], "version": [], "release": []}]])"));

    // Provides keep database order; each is [name, version map].
    std::vector<json::Value> expected_offers;
    for (const auto& entry : SqliteDatabaseOp::collect_provides_by_key(
             *check_._search_pkg_info_by_pkg_name("vxcore-1.0-1.x86_64.rpm").pkg_key, primaries_.front())) {
        expected_offers.push_back(json::Value::array({entry.name, check_._parse_db_result(entry.row).to_json()}));
    }
    EXPECT_EQ(fields.at("pkgfile_offers"), json::Value(expected_offers));
    EXPECT_NE(std::find(expected_offers.begin(), expected_offers.end(),
                        json::loads(R"(["vxcore-plain", {"epoch": [], "version": [], "release": []}])")),
              expected_offers.end());

    // Plain files only (no folder, no ghost), from the file list beside the primary database.
    EXPECT_EQ(fields.at("files"), json::loads(R"(["/etc/vxcore.conf", "/usr/bin/vxcore"])"));
    EXPECT_FALSE(fields.at("main_docs").empty());

    // The indexes of the check.
    EXPECT_EQ(check_.dest_pkg_short_names.at("vxcore"), "vxcore-1.0-1.x86_64.rpm");
    EXPECT_TRUE(check_.files.search("/usr/bin/vxcore"));
    EXPECT_TRUE(check_.files.search("/etc/vxcore.conf"));
    EXPECT_FALSE(check_.files.search("/var/log/vxcore.log"));
    EXPECT_FALSE(check_.files.search("/usr/share/vxcore"));
    ASSERT_TRUE(check_.provides.count("vxcore-api"));
    EXPECT_EQ(check_.provides.at("vxcore-api").at(0).version, (VersionMap{{"0"}, {"2"}, {"1"}}));
    EXPECT_EQ(check_.provides.at("vxcore-api").at(0).pkg_name, "vxcore-1.0-1.x86_64.rpm");
    ASSERT_TRUE(check_.provides.count("vxcore"));  // also /opt/vx/bin/vxcore, by its base name
    EXPECT_GE(check_.provides.at("vxcore").size(), 2u);

    // A reserved package's requirement can now be met by the recorded provides.
    EXPECT_TRUE(check_._check_reserve_filelist_and_provide_require("vxcore-api >= 1.5", std::nullopt));
    EXPECT_FALSE(check_._check_reserve_filelist_and_provide_require("vxcore-api > 2.0-1", std::nullopt));
    EXPECT_TRUE(check_._check_reserve_filelist_and_provide_require("/usr/bin/vxcore", std::nullopt));
}

TEST_F(RealRepository, RecordingIsGuardedAndNeedsKeyAndDatabase) {
    const auto where = check_._search_pkg_info_by_pkg_name("vxdata-2.1-3.noarch.rpm");
    check_._collect_dest_package_info("vxdata-2.1-3.noarch.rpm", 0, where.primary_db_path);
    check_._collect_dest_package_info("vxdata-2.1-3.noarch.rpm", std::nullopt, where.primary_db_path);
    EXPECT_TRUE(check_.dest_package_info.empty());

    // A key given without a database is dropped: the name is looked up.
    check_._collect_dest_package_info("vxdata-2.1-3.noarch.rpm", 9999);
    ASSERT_EQ(check_.dest_package_info.size(), 1u);
    const auto& record = check_.dest_package_info.at("vxdata-2.1-3.noarch.rpm");
    EXPECT_EQ(record.get("pkg_info").at("epoch"), "2");
    const std::size_t provides_before = check_.provides.at("vxdata").size();

    // Recording the same name again, with another key and database, changes nothing.
    check_._collect_dest_package_info("vxdata-2.1-3.noarch.rpm", 1, primaries_.back());
    EXPECT_EQ(check_.dest_package_info.size(), 1u);
    EXPECT_EQ(check_.provides.at("vxdata").size(), provides_before);

    check_._collect_dest_package_info("vxcore-1.0-1.i686.rpm");
    check_._collect_dest_package_info("unknown-1-1.x86_64.rpm");
    EXPECT_EQ(check_.dest_package_info.size(), 1u);
}

TEST_F(RealRepository, RecordsReadAheadAreThoseReadInTurn) {
    // In turn, then read ahead by two readers: missing, other-arch and repeated names among them.
    const std::vector<std::string> names = {"vxdata-2.1-3.noarch.rpm", "vxcore-1.0-1.i686.rpm",
                                            "vxcore-1.0-1.x86_64.rpm", "unknown-1-1.x86_64.rpm",
                                            "vxcore-0.9-1.x86_64.rpm", "vxdata-2.1-3.noarch.rpm"};
    for (const std::string& name : names)
        check_._collect_dest_package_info(name);

    TempDir other_dir;
    SoftwareCheck ahead(testing::options(other_dir));
    ahead.dest_data.add_source((dir_->path() / "store").string(), (dir_->path() / "store").string());
    ahead._read_ahead_dest_package_info(names, 2);
    EXPECT_EQ(ahead.read_ahead.size(), 3u);  // only what a lookup finds
    EXPECT_TRUE(ahead.dest_package_info.empty());
    for (const std::string& name : names)
        ahead._collect_dest_package_info(name);
    EXPECT_TRUE(ahead.read_ahead.empty());

    const auto dumped = [](const auto& map) {
        std::vector<std::string> out;
        for (const auto& [name, value] : map) {
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>)
                out.push_back(name + "=" + value);
            else
                out.push_back(name + "=" + value.to_json().dump());
        }
        return out;
    };
    EXPECT_EQ(dumped(ahead.dest_package_info), dumped(check_.dest_package_info));
    EXPECT_EQ(check_.dest_package_info.size(), 3u);
    EXPECT_EQ(dumped(ahead.dest_pkg_short_names), dumped(check_.dest_pkg_short_names));
    EXPECT_EQ(ahead.files.size(), check_.files.size());
    ASSERT_EQ(ahead.provides.size(), check_.provides.size());
    for (const auto& [name, entries] : check_.provides) {
        ASSERT_TRUE(ahead.provides.count(name)) << name;
        ASSERT_EQ(ahead.provides.at(name).size(), entries.size()) << name;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(ahead.provides.at(name)[i].pkg_name, entries[i].pkg_name) << name;
            EXPECT_EQ(ahead.provides.at(name)[i].version, entries[i].version) << name;
        }
    }
}

// ---- hand-made databases ----

class HandMadeRepository : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = (dir_.path() / "store" / "x" / "primary.sqlite").string();
        stdfs::create_directories(dir_.path() / "store" / "x");
        testing::write_primary(db_,
                               {
                                   {1, "zed", "x86_64", "0", "1.2", "3", "Packages/zed-1.2-3.x86_64.rpm"},
                                   {2, "zed", "x86_64", "0", "1.10", "1", "Packages/zed-1.10-1.x86_64.rpm"},
                                   {3, "zed", "x86_64", "0", "1.2", "10", "Packages/zed-1.2-10.x86_64.rpm"},
                                   {4, "zed", "x86_64", "0", "1.2", "3", "Packages/zed-1.2-3.src.rpm"},
                                   {5, "zed", "i686", "0", "1.2", "3", "Packages/zed-1.2-3.i686.rpm"},
                                   {6, "bare", "x86_64", "  ", "", std::nullopt, "bare-1.x86_64.rpm"},
                                   {7, "owner", "noarch", "3", "4.5", "6", "owner-4.5-6.noarch.rpm"},
                               },
                               "INSERT INTO requires VALUES ('b', 'GE', '0', '2', NULL, 7, 'FALSE');"
                               "INSERT INTO requires VALUES (' a ', NULL, NULL, NULL, NULL, 7, 'FALSE');"
                               "INSERT INTO requires VALUES ('b', 'LT', '0', '5', NULL, 7, 'FALSE');"
                               "INSERT INTO conflicts VALUES ('c1', 'XX', '0', '1', NULL, 7);"
                               "INSERT INTO conflicts VALUES ('c2', 'GE', '   ', '1', NULL, 7);"
                               "INSERT INTO provides VALUES ('owner', NULL, NULL, NULL, NULL, 7);"
                               "INSERT INTO files VALUES ('/usr/share/owner', 'dir', 7);");
        check_.dest_data.add_source((dir_.path() / "store").string(), (dir_.path() / "store").string());
    }
    void TearDown() override { database::SqliteDBConnector::close(db_); }

    std::vector<std::string> hrefs(const std::vector<SoftwareCheck::RowAndDatabase>& rows) {
        std::vector<std::string> out;
        for (const auto& [row, db] : rows)
            out.push_back(row.location_href().value_or(""));
        return out;
    }

    TempDir dir_;
    std::string db_;
    SoftwareCheck check_{testing::options(dir_)};
};

TEST_F(HandMadeRepository, SortNewestFirst) {
    const auto rows = SqliteDatabaseOp::search_all_packages_by_name("zed", db_);
    const std::vector<database::PrimaryPackages> three = {rows[0], rows[1], rows[2]};
    EXPECT_EQ(hrefs(check_._sort_package_info({{three, db_}})),
              (std::vector<std::string>{"Packages/zed-1.10-1.x86_64.rpm", "Packages/zed-1.2-10.x86_64.rpm",
                                        "Packages/zed-1.2-3.x86_64.rpm"}));
    // Equal versions keep the order of their databases, then of their rows.
    const auto sorted = check_._sort_package_info({{{rows[0]}, "first"}, {{rows[3], rows[4]}, db_}});
    EXPECT_EQ(hrefs(sorted), (std::vector<std::string>{"Packages/zed-1.2-3.x86_64.rpm", "Packages/zed-1.2-3.src.rpm",
                                                       "Packages/zed-1.2-3.i686.rpm"}));
    EXPECT_EQ(sorted[0].second, "first");
    EXPECT_TRUE(check_._sort_package_info({}).empty());
    EXPECT_TRUE(check_._sort_package_info({{{}, db_}}).empty());
    // One row is given back without reading its version (the database is never opened).
    const auto bare = SqliteDatabaseOp::search_all_packages_by_name("bare", db_);
    EXPECT_EQ(check_._sort_package_info({{bare, "/nonexistent/primary.sqlite"}}).size(), 1u);
}

database::PrimaryPackages versioned(std::int64_t key, std::optional<std::string> version,
                                    std::optional<std::string> release, const std::string& href) {
    std::vector<database::FieldValue> values(database::PrimaryPackages::table().columns.size());
    values[0] = key;
    values[2] = "n";
    values[3] = "x86_64";
    if (version)
        values[4] = *version;
    if (release)
        values[6] = *release;
    values[23] = href;
    return database::PrimaryPackages(std::move(values));
}

TEST_F(HandMadeRepository, SortWithTheNonStrictComparisonKeepsEveryRowAndEnds) {
    // Rows without any version compare as older in both directions; a row without
    // release equals rows whose releases differ.
    const std::vector<database::PrimaryPackages> rows = {
        versioned(101, std::nullopt, std::nullopt, "e1"),
        versioned(102, std::nullopt, std::nullopt, "e2"),
        versioned(103, "1.2", "3", "b3"),
        versioned(104, "1.2", std::nullopt, "n"),
        versioned(105, "1.2", "10", "b10"),
        versioned(106, std::nullopt, std::nullopt, "e3"),
        versioned(107, "0.5", "1", "old"),
    };
    const auto sorted = hrefs(check_._sort_package_info({{rows, ""}}));
    ASSERT_EQ(sorted.size(), rows.size());
    std::vector<std::string> all = sorted;
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"b10", "b3", "e1", "e2", "e3", "n", "old"}));
    // Rows that compare equal either way keep their input order.
    const auto pos = [&](const char* href) { return std::find(sorted.begin(), sorted.end(), href) - sorted.begin(); };
    EXPECT_LT(pos("e1"), pos("e2"));
    EXPECT_LT(pos("e2"), pos("e3"));
    EXPECT_LT(pos("b10"), pos("b3"));
    EXPECT_LT(pos("old"), pos("e1"));
    EXPECT_EQ(sorted.front(), "b10");
}

TEST_F(HandMadeRepository, VersionMapOfARow) {
    SoftwareCheck::RowVersion unversioned{std::nullopt, std::nullopt, std::nullopt, 7};
    EXPECT_EQ(check_._parse_db_result(unversioned), VersionMap{});
    EXPECT_EQ(check_._parse_db_result(unversioned, db_), (VersionMap{{"3"}, {"4", "5"}, {"6"}}));
    SoftwareCheck::RowVersion partial{std::nullopt, "9.9", std::nullopt, 7};
    EXPECT_EQ(check_._parse_db_result(partial, db_), (VersionMap{{"3"}, {"9", "9"}, {"6"}}));
    const auto owner = SqliteDatabaseOp::search_software_info_by_pkg_key(7, db_);
    EXPECT_EQ(check_._parse_db_result(*owner, db_), (VersionMap{{"3"}, {"4", "5"}, {"6"}}));
    const auto bare = SqliteDatabaseOp::search_software_info_by_pkg_key(6, db_);
    EXPECT_EQ(check_._parse_db_result(*bare), VersionMap{});  // blank epoch, empty version, no release
}

TEST_F(HandMadeRepository, RecordOfAHandMadePackage) {
    const SoftwareCollectData record = check_._collect_package_data_from_database("owner-4.5-6.noarch.rpm", 7, db_);
    EXPECT_EQ(record.get("rpm_requires"), json::loads(R"([
    ["a", "", {"epoch": [], "version": [], "release": []}],
    ["b", ">=", {"epoch": ["0"], "version": ["2"], "release": []}],
    ["b", "<", {"epoch": ["0"], "version": ["5"], "release": []}]])"));
    EXPECT_EQ(record.get("rpm_conflicts"), json::loads(R"([
    ["c1", "", {"epoch": ["0"], "version": ["1"], "release": []}],
    ["c2", ">=", {"epoch": [], "version": ["1"], "release": []}]])"));
    EXPECT_EQ(record.get("pkgfile_offers"), json::loads(R"([["owner", {"epoch": [], "version": [], "release": []}]])"));
    EXPECT_EQ(record.get("main_docs"), json::loads(R"(["/usr/share/owner"])"));
    EXPECT_TRUE(record.get("files").empty());  // no file list beside the database
    EXPECT_TRUE(record.get("rpm_recommends").empty());

    const SoftwareCollectData none = check_._collect_package_data_from_database("ghost.rpm", 99, db_);
    EXPECT_TRUE(none.get("pkg_info").empty());
}

TEST_F(HandMadeRepository, InvalidRowsAreNeverChosen) {
    EXPECT_FALSE(check_._search_pkg_info_by_pkg_name("zed-1.2-3.src.rpm").found());
    EXPECT_FALSE(check_._search_pkg_info_by_pkg_name("zed-1.2-3.i686.rpm").found());
    const auto found = check_._search_pkg_info_by_pkg_name("zed-1.2-3.x86_64.rpm");
    ASSERT_TRUE(found.found());
    EXPECT_EQ(found.pkg_key, 1);
    check_._collect_dest_package_info("owner-4.5-6.noarch.rpm");
    EXPECT_EQ(check_.dest_pkg_short_names.at("owner"), "owner-4.5-6.noarch.rpm");
    EXPECT_TRUE(check_.files.search("/usr/share/owner"));  // main_docs join the trie
}

}  // namespace
}  // namespace vx::probe::check
