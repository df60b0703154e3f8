// The target system check on its own: the white list's shape and verdict, the dist tags, the
// search for the repository metadata of the job, the release-package URLs, the os-release NAME,
// and release packages that must not be unpacked (built by the fixture builder with rpmbuild).
#include "upgrade/prior_uplift/goal_system_probe_agent.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "support/files.hpp"
#include "support/unit_helpers.hpp"
#include "upgrade/upgrade_test_support.hpp"
#include "uplift_probe/database/database_test_support.hpp"

namespace vx::upgrade::prior_uplift {
namespace {

namespace stdfs = std::filesystem;
using testing::ActorLogCapture;
using vx::test::TempDir;
using Names = std::vector<std::string>;

std::shared_ptr<const base::json::Value> record(const std::string& json) {
    return std::make_shared<const base::json::Value>(base::json::loads(json));
}

// By default the folders do not exist, which suits tests that need only the record or the white
// list; the repository folder search passes a real debug folder.
TargetOsCheckActor actor_for(const std::string& json, const std::string& debug_dir = "/nonexistent") {
    UpgradeActorArgs args;
    args.probe_outcome_record = record(json);
    return TargetOsCheckActor(args,
                              {.uplift_probe_debug_dir = debug_dir, .config_dir = "/nonexistent", .temp_dir = {}});
}

// is_compliance() matches tags by prefix, so a new or changed row can alter the verdict for other
// rows. These checks pin the counts, the shared names and the prefix relations, and must be
// revisited together with the list.
TEST(WhiteListTest, HasTheShapeTheVerdictDependsOn) {
    ASSERT_EQ(WHITE_LIST.size(), 21u);
    EXPECT_EQ(WHITE_LIST[0].rpm_name, "Tessarion-release");
    EXPECT_EQ(WHITE_LIST[0].name, "Tessarion");
    EXPECT_EQ(WHITE_LIST[0].dist, "qz");
    std::set<std::string_view> rpm_names, names, dists;
    for (const WhiteListRow& row : WHITE_LIST) {
        EXPECT_FALSE(row.rpm_name.empty() || row.name.empty() || row.dist.empty());
        EXPECT_TRUE(row.rpm_name.ends_with("-release")) << row.rpm_name;
        rpm_names.insert(row.rpm_name);
        names.insert(row.name);
        dists.insert(row.dist);
    }
    // 21 rows less the five pairs below that share a package name leave 16. Rows 13 and 15 differ
    // in case alone and count as two.
    EXPECT_EQ(rpm_names.size(), 16u);
    EXPECT_EQ(names.size(), 18u);
    EXPECT_EQ(dists.size(), 17u);
    // Rows are numbered from 1 here: row(1) is WHITE_LIST[0].
    const auto row = [](int n) { return WHITE_LIST[static_cast<std::size_t>(n - 1)]; };
    for (auto [a, b] : {std::pair{2, 16}, {9, 10}, {11, 12}, {13, 14}, {20, 21}})
        EXPECT_EQ(row(a).rpm_name, row(b).rpm_name) << a;
    EXPECT_EQ(base::text::lower(row(15).rpm_name), base::text::lower(row(13).rpm_name));
    EXPECT_NE(row(15).rpm_name, row(13).rpm_name);
    EXPECT_NE(row(9).name, row(10).name);
    EXPECT_EQ(base::text::lower(row(9).name), base::text::lower(row(10).name));
    // Prefix relations of the tags: exactly these ordered pairs.
    std::set<std::pair<std::string_view, std::string_view>> prefixes;
    // Compares each row with each other in both directions. Rows with equal tags are left out,
    // since a tag is trivially a prefix of itself.
    for (const WhiteListRow& a : WHITE_LIST)
        for (const WhiteListRow& b : WHITE_LIST)
            if (a.dist != b.dist && b.dist.starts_with(a.dist))
                prefixes.insert({a.dist, b.dist});
    // "qz" begins the tag of row 12, which in turn begins that of row 11, so "qz" begins row 11's
    // as well. That chain accounts for three pairs, and rows 2 and 16 add the fourth.
    const std::set<std::pair<std::string_view, std::string_view>> expected = {
        {"qz", row(12).dist}, {"qz", row(11).dist}, {row(12).dist, row(11).dist}, {row(2).dist, row(16).dist}};
    EXPECT_EQ(prefixes, expected);
    EXPECT_EQ(row(7).dist, "qz");
    EXPECT_EQ(row(2).dist, row(3).dist);
    EXPECT_EQ(row(12).dist, row(19).dist);
    EXPECT_TRUE(row(11).dist.starts_with(std::string(row(12).dist) + "."));
}

// A system passes if one row has both its name among the given names and its tag at the start of
// the dist or of the standby. A name from one row and a tag from another are not enough.
TEST(IsComplianceTest, TagAndNameMustComeFromOneRow) {
    const TargetOsCheckActor actor = actor_for("{}");
    const auto row = [](int n) { return std::string(WHITE_LIST[static_cast<std::size_t>(n - 1)].name); };
    const auto tag = [](int n) { return std::string(WHITE_LIST[static_cast<std::size_t>(n - 1)].dist); };
    // The tag has to begin the dist, not the reverse: "qz9" passes for "qz", while "q" does not.
    // With "el7" as dist the standby "qz" decides. The same rule makes rows 2 and 16 one-sided:
    // row 2's name passes with row 16's longer tag, but row 16's name fails with row 2's shorter
    // one. Names are compared with their case, and an empty list of names never passes.
    struct Case {
        Names names;
        std::string dist, standby;
        bool expected;
    } cases[] = {
        {{"Tessarion"}, "qz", "1-1", true},
        {{"x", "Tessarion"}, "qz9", "1-1", true},
        {{"Tessarion"}, "el7", "qz", true},
        {{"tessarion"}, "qz", "1-1", false},
        {{}, "qz", "qz", false},
        {{row(4)}, "qz", "1-1", false},
        {{row(4)}, tag(4), "1-1", true},
        {{"Tessarion"}, "q", "1-1", false},
        {{row(12)}, tag(12), "", true},
        {{row(19)}, tag(12), "", true},
        {{row(7)}, tag(12), "", true},
        {{row(11)}, tag(12), "", true},  // rows 11 and 12 share the name
        {{row(2)}, tag(16), "", true},
        {{row(16)}, tag(2), "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(actor.is_compliance(c.names, c.dist, c.standby), c.expected)
            << base::text::repr(c.names) << " " << c.dist << " " << c.standby;
}

// The location is split at its dots and read from the end: the third field is the dist and the
// fourth the standby. "a-1.2-3.tg1.x86_64.rpm" splits into a-1, 2-3, tg1, x86_64 and rpm, which
// gives tg1 and 2-3.
TEST(DistTagsTest, FieldsFromTheEndOfEachLocation) {
    // An absent value differs from an empty one: two dots in a row give an empty dist, too few
    // fields give none at all. Three fields also log a debug message, two do not. Folders are not
    // cut off first, so a dot in a folder name can end up in the standby, as in "1/a-1-1".
    struct Case {
        const char* location;
        std::optional<std::string> dist, standby;
        bool debug;
    } cases[] = {
        {"a.rpm", std::nullopt, std::nullopt, false},          {"a-1-1.x86_64.rpm", std::nullopt, std::nullopt, true},
        {"a-1-1.tg1.x86_64.rpm", "tg1", "a-1-1", false},       {"a-1.2-3.tg1.x86_64.rpm", "tg1", "2-3", false},
        {"a-1-1.tg1.sub2.noarch.rpm", "sub2", "tg1", false},   {"sub/a-1-1.tg1.x86_64.rpm", "tg1", "sub/a-1-1", false},
        {"d.1/a-1-1.tg1.x86_64.rpm", "tg1", "1/a-1-1", false}, {"a-1-1..x86_64.rpm", "", "a-1-1", false},
    };
    for (const Case& c : cases) {
        ActorLogCapture log;
        const auto [dist, standby] = TargetOsCheckActor::get_single_pkg_dist(c.location);
        EXPECT_EQ(dist, c.dist) << c.location;
        EXPECT_EQ(standby, c.standby) << c.location;
        EXPECT_EQ(log.messages("DEBUG").size(), c.debug ? 1u : 0u) << c.location;
    }
    // The value that occurs most often wins, and an empty list gives an empty string.
    EXPECT_EQ(TargetOsCheckActor::get_largest_dist({"x", "y", "x"}), "x");
    EXPECT_EQ(TargetOsCheckActor::get_largest_dist({"y", "X", "x", "x"}), "x");
    EXPECT_EQ(TargetOsCheckActor::get_largest_dist({}), "");

    const TargetOsCheckActor actor = actor_for("{}");
    ActorLogCapture log;
    // Dist and standby are chosen separately. The dists are "", qz and qz, so qz wins with two;
    // the standbys a-1-1, b-1-1 and c-2-1 occur once each and the result is the first of them,
    // from a package whose own dist is empty. d.rpm has too few fields and adds nothing.
    EXPECT_EQ(actor.get_pkg_dist({"a-1-1..x86_64.rpm", "b-1-1.qz.noarch.rpm", "c-2-1.qz.noarch.rpm", "d.rpm"}),
              (std::pair<std::string, std::string>{"qz", "a-1-1"}));
    EXPECT_EQ(actor.get_pkg_dist({}), (std::pair<std::string, std::string>{"", ""}));
    const Names expected = {"INFO:start to get target_os pkg dist", "DEBUG:dist is ,dist_standby is ",
                            "INFO:get target_os pkg dist done"};
    const Names lines = log.lines();
    // The last three messages belong to the call with no packages, which still logs its start and
    // end.
    EXPECT_EQ(Names(lines.end() - 3, lines.end()), expected);
}

// The folder is <debug folder>/<job_id>/dest_data/source. Each way of not finding it gives an
// empty string and exactly one error that names the reason.
TEST(RepoDataBaseDirTest, TheJobsSourceFolderOrTheReason) {
    const TempDir debug("vx-debug");
    stdfs::create_directories(debug / "job1" / "dest_data" / "source");
    stdfs::create_directories(debug / "job2" / "dest_data");
    // A plain file where the folder should be counts as not existing.
    vx::test::write_file(debug / "job2" / "dest_data" / "source", "a file\n");
    const std::string job2 = (debug / "job2" / "dest_data" / "source").string();
    // An empty record, an empty summary and a summary of 0 are all reported as illegal data,
    // whereas a summary that has content but no usable job_id gets the message about the key. A
    // job_id with a path in it is refused although debug/job1 exists, because it would lead out of
    // the debug folder.
    struct Case {
        std::string record;
        std::string expected;
        std::string error;
    } cases[] = {
        {R"({"summary": {"job_id": "job1"}})", (debug / "job1" / "dest_data" / "source").string(), ""},
        {R"({})", "", "check result data is illegal"},
        {R"({"summary": {}})", "", "check result data is illegal"},
        {R"({"summary": 0})", "", "check result data is illegal"},
        {R"({"summary": {"job_id": ""}})", "", "there is no job_id key in check result"},
        {R"({"summary": {"ip": "x"}})", "", "there is no job_id key in check result"},
        {R"({"summary": {"job_id": "job2"}})", "", "repodata dir " + job2 + " is not exists"},
        {R"({"summary": {"job_id": "../job1"}})", "", "the job_id '../job1' of the check result is no plain name"},
    };
    for (const Case& c : cases) {
        ActorLogCapture log;
        EXPECT_EQ(actor_for(c.record, debug.str()).get_repo_data_base_dir(), c.expected) << c.record;
        EXPECT_EQ(log.messages("ERROR"), c.error.empty() ? Names{} : Names{c.error}) << c.record;
    }
    // Data of the wrong type is not reported as an empty result: a non-empty list as summary, or a
    // number as job_id, throws.
    EXPECT_THROW(actor_for(R"({"summary": [1]})").get_repo_data_base_dir(), std::invalid_argument);
    EXPECT_THROW(actor_for(R"({"summary": {"job_id": 7}})").get_repo_data_base_dir(), std::invalid_argument);
}

// The search goes by the end of the entry's name and does not look at its kind or content, so
// empty files will do here.
TEST(PrimaryDatabasesTest, EveryEntryNamedSoBelowTheFolderAFoldersOwnFirst) {
    const TempDir dir("vx-primary");
    stdfs::create_directories(dir / "a" / "deep" / "er");
    // A folder with a matching name is found like a file.
    stdfs::create_directories(dir / "x-primary.sqlite");
    vx::test::write_file(dir / "primary.sqlite", "");
    vx::test::write_file(dir / "a" / "deep" / "er" / ".abc-primary.sqlite", "");
    // Does not match, because the name goes on after ".sqlite".
    vx::test::write_file(dir / "a" / "deep" / "primary.sqlite.bz2", "");
    stdfs::create_directories(dir / "elsewhere");
    vx::test::write_file(dir / "elsewhere" / "linked-primary.sqlite", "");
    // Links to folders are not entered. If they were, the search below a/ would also find the
    // database in elsewhere/.
    stdfs::create_directory_symlink(dir / "elsewhere", dir / "a" / "link");
    TargetOsCheckActor actor = actor_for("{}");
    actor.repo_data_base_dir = (dir / "a").string();
    // Below a/ only the deepest file qualifies, and its leading dot does not hide it.
    Names expected = {(dir / "a" / "deep" / "er" / ".abc-primary.sqlite").string()};
    EXPECT_EQ(actor.get_all_primary_sqlite_path(), expected);
    actor.repo_data_base_dir = dir.str();
    const Names found = actor.get_all_primary_sqlite_path();
    ASSERT_EQ(found.size(), 4u);
    // The two entries of the top folder come before anything deeper, but their order between
    // themselves is open, hence the comparison as a set.
    EXPECT_EQ(std::set<std::string>(found.begin(), found.begin() + 2),
              (std::set<std::string>{dir.file("primary.sqlite"), dir.file("x-primary.sqlite")}));
    // elsewhere/ is a folder of its own and is entered as one; a/link is not.
    EXPECT_EQ(std::count(found.begin(), found.end(), dir.file("elsewhere/linked-primary.sqlite")), 1);
    EXPECT_EQ(std::count(found.begin(), found.end(), expected.front()), 1);
    // A start folder that does not exist gives an empty list and an error message, not an
    // exception.
    actor.repo_data_base_dir = (dir / "elsewhere" / "missing").string();
    ActorLogCapture log;
    EXPECT_TRUE(actor.get_all_primary_sqlite_path().empty());
    EXPECT_EQ(log.messages("ERROR"), Names{"no primary sqlite in current repodata base dir"});
}

// The map leads from repository address to local folder, so the lookup runs backwards: it finds
// the key whose value is the folder holding the database, then joins that key with the package's
// location.
TEST(DownloadUrlTest, TheRepositoryKeyOfTheDatabasesFolderJoinedWithTheLocation) {
    const TempDir dir("vx-url");
    stdfs::create_directories(dir / "r1");
    const std::string db = dir.file("r1/primary.sqlite");
    probe::database::testing::exec_sql(db, probe::database::testing::kPrimarySchema);
    // The second row has an absolute location, for the case where the join must drop the
    // repository address.
    probe::database::testing::exec_sql(db,
                                       "INSERT INTO packages (pkgKey, name, location_href) VALUES "
                                       "(1, 'Tessarion-release', 'Packages/Tessarion-release-1.0-1.qz.noarch.rpm'),"
                                       "(2, 'abs-release', '/abs/abs-release-1.rpm');");
    const std::string r1 = dir.file("r1");
    struct Case {
        std::string map;
        const char* rpm_name;
        std::string expected;
    } cases[] = {
        {R"({"http://h/a": ")" + r1 + R"("})", "Tessarion-release",
         "http://h/a/Packages/Tessarion-release-1.0-1.qz.noarch.rpm"},
        {R"({"http://h/a/": ")" + r1 + R"("})", "Tessarion-release",
         "http://h/a/Packages/Tessarion-release-1.0-1.qz.noarch.rpm"},
        {R"({"http://h/a": ")" + r1 + R"(", "http://h/b": ")" + r1 + R"("})", "Tessarion-release",
         "http://h/b/Packages/Tessarion-release-1.0-1.qz.noarch.rpm"},
        {R"({"http://h/a": ")" + r1 + R"("})", "abs-release", "/abs/abs-release-1.rpm"},
        {R"({"http://h/a": ")" + r1 + R"(/"})", "Tessarion-release", ""},
        {R"({"http://h/a": ")" + r1 + R"("})", "none-release", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TargetOsCheckActor::get_download_url(db, c.rpm_name, base::json::loads(c.map)), c.expected)
            << c.map << " " << c.rpm_name;

    // Two rows of one release package give the URL twice; a database of no repository none.
    TargetOsCheckActor actor = actor_for("{}");
    // Both rows name the same package, so the one database is asked twice for it.
    actor.white_list = {{"Tessarion-release", "Tessarion", "qz"}, {"Tessarion-release", "Other", "ot"}};
    stdfs::create_directories(dir / "r2");
    // The same packages in a folder the map does not name: without an address the database
    // contributes nothing, not even an empty string.
    stdfs::copy_file(db, dir / "r2" / "primary.sqlite");
    actor.repo_url_json_path = dir.file("url_path.json");
    vx::test::write_file(actor.repo_url_json_path, R"({"http://u:secret@h/a": ")" + r1 + R"("})");
    const std::string url = "http://u:secret@h/a/Packages/Tessarion-release-1.0-1.qz.noarch.rpm";
    // Repeated addresses are kept, one for each matching row, and the user information in the key
    // is carried over unchanged.
    EXPECT_EQ(actor.get_release_package_download_url({db, dir.file("r2/primary.sqlite")}), (Names{url, url}));
}

// The first part of the pair says whether the file could be found, the second holds the name. A
// file without a usable name therefore gives true with no value.
TEST(ReleaseNameTest, TheFirstQuotedNameLine) {
    const TempDir dir("vx-os-release");
    // The key must begin the line, so PRETTY_NAME is passed over. The value reaches to the last
    // quote on the line, which is why the quoted word in the trailing comment stays in the result.
    // Unquoted and empty names count as none, and a carriage return at the end of the line does no
    // harm.
    struct Case {
        const char* text;
        std::optional<std::string> name;
    } cases[] = {
        {"PRETTY_NAME=\"Other 1\"\nNAME=\"Tessarion\"\nNAME=\"Second\"\n", "Tessarion"},
        {"NAME=\"Tessarion\" # a \"comment\"\n", "Tessarion\" # a \"comment"},
        {"NAME=Tessarion\n", std::nullopt},
        {"NAME=\"\"\n", std::nullopt},
        {"ID=x\r\nNAME=\"Crlf\"\r\n", "Crlf"},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        vx::test::write_file(dir / "os-release", c.text);
        EXPECT_EQ(TargetOsCheckActor::get_release_name_value(dir.file("os-release")),
                  (TargetOsCheckActor::NamePair{true, c.name}))
            << c.text;
    }
    // A link without a target counts as a missing file. The error speaks of /etc/os-release
    // whatever path was passed.
    stdfs::create_symlink("missing", dir / "dangling");
    ActorLogCapture log;
    EXPECT_EQ(TargetOsCheckActor::get_release_name_value(dir.file("dangling")),
              (TargetOsCheckActor::NamePair{false, std::nullopt}));
    EXPECT_EQ(log.messages("ERROR"), Names{"/etc/os-release is not in release pkg"});
}

// Release packages built by the fixture builder: one as a distribution ships it (os-release a
// link into /usr/lib), and crafted ones whose payload would leave the unpack folder.
class ReleasePackageTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Leaves built_ null, and SetUp then skips each test of the suite.
        if (!vx::test::run({"sh", "-c", "command -v rpmbuild"}).ok())
            return;
        built_ = new TempDir("vx-release-rpms");
        // All three packages have version 1.0, release 1.qz and architecture noarch, which
        // downloaded() relies on when it puts together the file name.
        vx::test::write_file(built_->path() / "p.json", R"([
 {"name": "Tessarion-release", "version": "1.0", "release": "1.qz", "arch": "noarch",
  "files": [{"path": "/usr/lib/os-release", "content": "NAME=\"Tessarion\"\nID=tessarion\n"},
            {"path": "/etc/os-release", "symlink": "../usr/lib/os-release"}]},
 {"name": "outward-release", "version": "1.0", "release": "1.qz", "arch": "noarch",
  "files": [{"path": "/etc/os-release", "symlink": "../../../../../../../../etc/hostname"}]},
 {"name": "absolute-release", "version": "1.0", "release": "1.qz", "arch": "noarch",
  "files": [{"path": "/etc/os-release", "symlink": "/etc/hostname"}]}])");
        const auto r = vx::test::run({"python3", std::string(VX_SOURCE_DIR) + "/tests/fixtures/fixture.py", "build",
                                      built_->file("p.json"), "-o", built_->file("rpms")});
        // A failed build must not leave a half-filled folder behind a non-null pointer, because
        // SetUp looks only at the pointer.
        if (!r.ok()) {
            delete built_;
            built_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete built_;
        built_ = nullptr;
    }
    void SetUp() override {
        if (built_ == nullptr)
            GTEST_SKIP() << "rpmbuild missing or the fixture build failed";
    }
    // The package copied alone into a new folder of the test, as the download leaves it.
    std::string downloaded(const std::string& name) {
        // A separate folder for each package keeps whatever is unpacked beside one of them away
        // from the others.
        const stdfs::path folder = dir_ / ("_tmp_" + name + "_release=pkg");
        stdfs::create_directories(folder);
        for (const auto& entry : stdfs::directory_iterator(built_->path() / "rpms"))
            if (entry.path().filename().string().starts_with(name + "-1.0"))
                stdfs::copy_file(entry.path(), folder / entry.path().filename());
        return (folder / (name + "-1.0-1.qz.noarch.rpm")).string();
    }

    // A plain pointer shared by the suite: SetUpTestSuite creates the folder and TearDownTestSuite
    // deletes it, which does nothing when it is null.
    static TempDir* built_;
    TempDir dir_{"vx-release"};
};
TempDir* ReleasePackageTest::built_ = nullptr;

// The os-release in /etc is a relative link to the one in /usr/lib, so the name is found only if
// the link is followed within the unpacked files.
TEST_F(ReleasePackageTest, TheNameOfAnUnpackedReleasePackage) {
    const std::string package = downloaded("Tessarion-release");
    EXPECT_EQ(TargetOsCheckActor::get_release_pkg_os_release_name(package),
              (TargetOsCheckActor::NamePair{true, "Tessarion"}));
    ActorLogCapture log;
    // A missing package gives an empty string as name, unlike a missing os-release file, where the
    // name has no value.
    EXPECT_EQ(TargetOsCheckActor::get_release_pkg_os_release_name(dir_.file("none.rpm")),
              (TargetOsCheckActor::NamePair{false, ""}));
    EXPECT_EQ(log.messages("WARNING"), Names{"release pkg path of " + dir_.file("none.rpm") + " is not exists"});
}

// Both crafted packages carry a link at /etc/os-release that points out of the unpack folder, one
// by climbing with "..", the other by an absolute path. If such a link were unpacked and followed,
// the name would be read from a file of the host.
TEST_F(ReleasePackageTest, APayloadThatLeavesItsFolderIsRefusedBeforeAnythingIsWritten) {
    for (const std::string name : {"outward-release", "absolute-release"}) {
        const std::string package = downloaded(name);
        const stdfs::path folder = stdfs::path(package).parent_path();
        // Taken after the package was copied in, so the comparison below shows only what the call
        // itself adds or removes.
        const Names before = vx::test::tree(dir_.path());
        ActorLogCapture log;
        EXPECT_EQ(TargetOsCheckActor::get_release_pkg_os_release_name(package),
                  (TargetOsCheckActor::NamePair{false, ""}))
            << name;
        const Names warnings = log.messages("WARNING");
        ASSERT_FALSE(warnings.empty()) << name;
        // Only the last warning is fixed, as others may come before it.
        EXPECT_EQ(warnings.back(), "unpack " + name + "-1.0-1.qz.noarch.rpm failed");
        // An unchanged tree means the refusal came before unpacking, or at least left nothing of
        // it behind.
        EXPECT_EQ(vx::test::tree(dir_.path()), before) << name;
    }
}

}  // namespace
}  // namespace vx::upgrade::prior_uplift
