/*
 * Covers what a check does before it compares packages: reading the package mapping file, opening
 * the target store in _init_database, and the small name, plan and boolean-text helpers used
 * later. The mapping tests feed lines or a file and read package_mapping and extra_pkg. The
 * _init_database tests lay out a store on disk first, because its contents and the source base
 * info decide whether the solver is switched on or the store is refused. Expected failures are
 * checked through captured log lines as well as exceptions, so the message texts are part of what
 * is tested.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "common/exception.hpp"
#include "uplift_probe/check/check_test_support.hpp"
#include "uplift_probe/check/software_check.hpp"

namespace vx::probe::check {
namespace {

namespace json = base::json;
namespace stdfs = std::filesystem;
using probe::testing::LogCapture;
using probe::testing::mode_of;
using probe::testing::write_text;
using testing::TempDir;

// Scheme 2 is the one under which the mapping file is read. The config and database folders lie
// below the temporary directory, so a test controls which of their files exist.
SoftwareCheck::Options rsync_options(const TempDir& dir, const std::string& os_name) {
    auto o = testing::options(dir);
    o.schema = 2;
    o.os_name = os_name;
    o.config_dir = (dir.path() / "config").string();
    o.database_dir = (dir.path() / "database").string();
    return o;
}

TEST(PackageMapping, LineForms) {
    TempDir dir;
    SoftwareCheck check(rsync_options(dir, "centos7"));
    check._parse_package_mapping({
        "# a comment\n",
        "   # an indented comment\n",
        "\n",
        "nginx -> nginx-core nginx-filesystem\n",
        "nginx: nginx-core nginx-mod\n",
        "empty ->   \n",
        "a -> b -> c\n",
        "x -> y -> z : w\n",
        "k:ey -> v1\n",
        "tagged -> one #two three\n",
        "extra tool\n",
        "addon\n",
        "addon",
    });
    // A line with a single "->" is split there, even with a colon in the name, as "k:ey" shows.
    // With two arrows the colon decides: "x -> y -> z : w" gives the key "x -> y -> z", and "a ->
    // b -> c", having no colon, gives no entry. The second nginx line is merged into the first
    // without repeating nginx-core. A "#" starts a comment only at the head of a line, so "#two"
    // stays a value.
    EXPECT_EQ(check.package_mapping, json::loads(R"({
        "nginx": ["nginx-core", "nginx-filesystem", "nginx-mod"],
        "empty": [],
        "x -> y -> z": ["w"],
        "k:ey": ["v1"],
        "tagged": ["one", "#two", "three"]})"));
    // A line with no separator is kept whole, spaces included, as one extra package. Unlike mapped
    // values, duplicates stay: "addon" appears twice, the second time from a line without a
    // newline.
    EXPECT_EQ(check.extra_pkg, (std::vector<std::string>{"extra tool", "addon", "addon"}));
}

TEST(PackageMapping, BadLineIsReportedAndSkipped) {
    TempDir dir;
    SoftwareCheck check(rsync_options(dir, "centos7"));
    LogCapture log;
    check._parse_package_mapping({"a -> b -> c\n", "ok -> fine\n"});
    // The warning quotes the line without its newline, and parsing goes on to the next line.
    EXPECT_EQ(log.messages("WARNING"), (std::vector<std::string>{"parse package mapping \"a -> b -> c\" error"}));
    EXPECT_EQ(check.package_mapping, json::loads(R"({"ok": ["fine"]})"));
}

TEST(PackageMapping, FileUnderTheRsyncScheme) {
    TempDir dir;
    // The file name is the source system name in upper case, so "centos7" reads CENTOS7.
    const stdfs::path file = dir.path() / "config" / "package_mapping" / "CENTOS7";
    write_text(file, "bash -> bash bash-doc\nvim-extra\n");
    SoftwareCheck check(rsync_options(dir, "centos7"));
    LogCapture log;
    check._read_package_mapping();
    EXPECT_EQ(check.package_mapping, json::loads(R"({"bash": ["bash", "bash-doc"]})"));
    EXPECT_EQ(check.extra_pkg, (std::vector<std::string>{"vim-extra"}));
    EXPECT_EQ(log.messages("INFO"), (std::vector<std::string>{"load package mapping " + file.string()}));
    EXPECT_TRUE(log.messages("WARNING").empty());
}

TEST(PackageMapping, MissingOrUnreadableFile) {
    TempDir dir;
    {
        SoftwareCheck check(rsync_options(dir, "suse12"));
        LogCapture log;
        check._read_package_mapping();
        const std::string path = (dir.path() / "config" / "package_mapping" / "SUSE12").string();
        EXPECT_EQ(log.messages("WARNING"), (std::vector<std::string>{"file " + path + " not exists for scheme 2"}));
        EXPECT_TRUE(check.package_mapping.empty());
    }
    {
        // A directory at the file's path makes the read itself fail, unlike the missing file
        // above. Two warnings result, and the test pins the text of the second.
        stdfs::create_directories(dir.path() / "config" / "package_mapping" / "FOLDER");
        SoftwareCheck check(rsync_options(dir, "folder"));
        LogCapture log;
        check._read_package_mapping();
        const auto warnings = log.messages("WARNING");
        ASSERT_EQ(warnings.size(), 2u);
        EXPECT_EQ(warnings[1], "read " + (dir.path() / "config" / "package_mapping" / "FOLDER").string() + " error");
        EXPECT_TRUE(check.extra_pkg.empty());
    }
}

TEST(PackageMapping, OtherSchemeReadsNothing) {
    TempDir dir;
    write_text(dir.path() / "config" / "package_mapping" / "CENTOS7", "a -> b\n");
    auto o = rsync_options(dir, "centos7");
    // Under another scheme the file is ignored without a log line, although it exists and would
    // parse.
    o.schema = 1;
    SoftwareCheck check(std::move(o));
    LogCapture log;
    check._read_package_mapping();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(check.package_mapping.empty());
}

// The source system name becomes part of a file path, so separators, dot names, blanks and the
// empty string must throw before anything is loaded. An unset name throws too, rather than
// counting as a missing file.
TEST(PackageMapping, SourceSystemNameMustBeOnePlainComponent) {
    TempDir dir;
    write_text(dir.path() / "config" / "secret", "a -> b\n");
    for (const char* bad : {"../secret", "a/b", "", ".", "..", "cent os"}) {
        SoftwareCheck check(rsync_options(dir, bad));
        EXPECT_THROW(check._read_package_mapping(), common::BaseCustomException) << bad;
        EXPECT_TRUE(check.package_mapping.empty());
    }
    auto o = rsync_options(dir, "x");
    o.os_name.reset();
    SoftwareCheck unnamed(std::move(o));
    EXPECT_THROW(unnamed._read_package_mapping(), common::BaseCustomException);
}

// The store holds primary.sqlite but no .solv file and the source is Ubuntu, so the solver stays
// off in both the check and its dest_data. The mapping file follows the os_name option (CENTOS7),
// not the os_name in the base info, which is why "extra" is expected.
TEST(InitDatabase, FoldersStoresAndSolverSwitch) {
    TempDir dir;
    const stdfs::path store = dir.path() / "repo-store";
    stdfs::create_directories(store);
    write_text(store / "primary.sqlite", "");
    write_text(store / "url_path.json", "{}");  // the map file of an earlier check's store
    auto o = rsync_options(dir, "centos7");
    o.repo_sources = store.string();
    o.target_os_name = "Tessarion22.03-LTS";
    o.src_base_info.emplace();
    o.src_base_info->set("uuid", "job-7");
    o.src_base_info->set("os_name", "Ubuntu 20.04");
    o.src_base_info->set("arch", "x86_64");
    // The qzpkgs folder is looked up as database folder, target system name, source arch, then
    // "qzpkgs". It must exist before _init_database for output_dir to be set.
    const stdfs::path qz = dir.path() / "database" / "Tessarion22.03-LTS" / "x86_64" / "qzpkgs";
    stdfs::create_directories(qz);
    write_text(dir.path() / "config" / "package_mapping" / "CENTOS7", "extra\n");

    SoftwareCheck check(std::move(o));
    LogCapture log;
    check._init_database();
    EXPECT_FALSE(check.enable_libsolv);
    EXPECT_FALSE(check.dest_data.enable_libsolv);
    const stdfs::path dest = dir.path() / "debug" / "job-7" / "dest_data";
    EXPECT_TRUE(stdfs::is_directory(dest));
    // Both the job folder and dest_data below it must be 0750, so the mode has to be applied to
    // the parent as well as the leaf.
    EXPECT_EQ(mode_of(dest) & 07777, 0750u);
    EXPECT_EQ(mode_of(dir.path() / "debug" / "job-7") & 07777, 0750u);
    EXPECT_EQ(check.dest_data.find_file_by_suffix("primary.sqlite"),
              (std::vector<std::string>{(store / "primary.sqlite").string()}));
    EXPECT_EQ(check.dest_qzpkgs_data.output_dir, qz.string());
    EXPECT_EQ(check.extra_pkg, (std::vector<std::string>{"extra"}));
    EXPECT_TRUE(log.messages("WARNING").empty());
}

// A CentOS source with a .solv file and url_path.json below the store switches the solver on. The
// missing qzpkgs folder costs one warning and leaves output_dir empty; it does not stop the check.
TEST(InitDatabase, WithoutExtraRepository) {
    TempDir dir;
    const stdfs::path store = dir.path() / "repo-store";
    stdfs::create_directories(store);
    write_text(store / "source" / "tessarion.solv", "");  // a fetched store, with its map file
    write_text(store / "source" / "url_path.json", "{}");
    auto o = testing::options(dir);
    o.repo_sources = store.string();
    o.target_os_name = "T";
    o.database_dir = (dir.path() / "database").string();
    o.src_base_info.emplace();
    o.src_base_info->set("uuid", "j");
    o.src_base_info->set("os_name", "CentOS Linux 7");
    o.src_base_info->set("arch", "aarch64");
    SoftwareCheck check(std::move(o));
    // an existing folder is neither made again nor changed in mode
    stdfs::create_directories(dir.path() / "debug" / "j" / "dest_data");
    // 0700 differs from the 0750 given to new folders, so a mode change on an existing folder
    // would show.
    stdfs::permissions(dir.path() / "debug" / "j", stdfs::perms(0700));
    LogCapture log;
    check._init_database();
    EXPECT_TRUE(check.enable_libsolv);
    EXPECT_EQ(mode_of(dir.path() / "debug" / "j") & 07777, 0700u);
    const std::string qz = (dir.path() / "database" / "T" / "aarch64" / "qzpkgs").string();
    EXPECT_EQ(log.messages("WARNING"), (std::vector<std::string>{"qzpkgs database " + qz + " not exists"}));
    EXPECT_EQ(check.dest_qzpkgs_data.output_dir, "");
}

// The exception carries the same general text in each case, while the single ERROR line tells the
// cause. For a CentOS source the store needs both a url_path.json and a .solv file: the last two
// cases each have one without the other.
TEST(InitDatabase, ABareFolderWithoutAFetchedStoreIsRefusedWithItsCause) {
    struct Case {
        std::string name;
        std::string file;  // below the folder; none when empty
        std::string hint;  // after the folder's path
    };
    const std::vector<Case> cases{
        {"repository", "repodata/repomd.xml", " is a repository folder: give it as file://"},
        {"empty", "",
         " holds no fetched repository store (no url_path.json below it): give the repository's "
         "address (http://, https:// or file:///) instead"},
        {"metadata only", "source/tessarion/primary.sqlite", " holds no fetched repository store"},
        // A folder of build trees: solver files and a libsolv tree, but no store's map file.
        {"solver files", "libsolv/test/testcases/repo.solv", " holds no fetched repository store (no url_path.json"},
        {"map file without solver files", "source/url_path.json",
         " holds the url_path.json of a fetched repository store but no file ending in .solv: its fetch did not "
         "finish"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const stdfs::path folder = dir.path() / "given";
        stdfs::create_directories(folder);
        // An empty file name leaves the folder bare. The map file gets "{}" so that it is valid
        // JSON; the other files are empty, as their names and places are what matters.
        if (!c.file.empty())
            write_text(folder / c.file, stdfs::path(c.file).filename() == "url_path.json" ? "{}" : "");
        auto o = testing::options(dir);
        o.repo_sources = folder.string();
        o.src_base_info.emplace();
        o.src_base_info->set("uuid", "j");
        o.src_base_info->set("os_name", "CentOS Linux 7");
        o.src_base_info->set("arch", "x86_64");
        SoftwareCheck check(std::move(o));
        LogCapture log;
        try {
            check._init_database();
            // ADD_FAILURE records the failure without throwing, so the log checks below still run
            // for this case.
            ADD_FAILURE() << c.name << ": not refused";
        } catch (const common::BaseCustomException& e) {
            EXPECT_EQ(e.message(), "repo source " + folder.string() + " error") << c.name;
        }
        const std::vector<std::string> errors = log.messages("ERROR");
        ASSERT_EQ(errors.size(), 1u) << c.name;
        // rfind with position 0 can match only at the start, so this is a prefix test. It lets the
        // hints in the table stop short of the full message.
        EXPECT_EQ(errors.front().rfind(folder.string() + c.hint, 0), 0u) << c.name << ": " << errors.front();
    }
}

// The arch is cut at the last dot, so "a.b.c" gives "a.b". A name without a dot gives the empty
// string, not the name itself, which callers must allow for.
TEST(NamePrimitives, RemoveArchAndMerge) {
    struct Arch {
        const char* name;
        const char* result;
    } arches[] = {{"bash-5.1-6.x86_64", "bash-5.1-6"}, {"a.b.c", "a.b"}, {"a.", "a"}, {"plain", ""}, {"", ""}};
    for (const auto& c : arches)
        EXPECT_EQ(SoftwareCheck::_remove_arch_in_name(c.name), c.result) << c.name;

    // The three lists are epoch, version and release, each joined with dots: {}, {1, 2}, {3, el,
    // 7} becomes "1.2-3.el.7". An empty epoch drops the colon and an empty release drops the dash.
    // When all three are empty the symbol goes too, leaving the bare name, while an empty symbol
    // still leaves both its spaces.
    struct Merge {
        const char* name;
        const char* symbol;
        VersionMap version;
        const char* text;
    } merges[] = {
        {"libfoo", ">=", {{}, {"1", "2"}, {"3", "el", "7"}}, "libfoo >= 1.2-3.el.7"},
        {"bash", "=", {{"1"}, {"5", "1"}, {}}, "bash = 1:5.1"},
        {"x", "<", {{}, {}, {"1"}}, "x < -1"},
        {"bash", "=", {{"2"}, {}, {}}, "bash = 2:"},
        {"n", "", {{}, {"1", "2"}, {}}, "n  1.2"},
        {"alone", ">=", {}, "alone"},
    };
    for (const auto& c : merges)
        EXPECT_EQ(SoftwareCheck::_merge_name_symbol_and_version(c.name, c.symbol, c.version), c.text) << c.text;
}

TEST(WorkingSets, LookupsOnThePlan) {
    TempDir dir;
    SoftwareCheck check(testing::options(dir));
    check.check_result.add_src_to_dest_pkg("s1", "shared-1-1.x86_64.rpm");
    check.check_result.add_src_to_dest_pkg("s2", "shared-1-1.x86_64.rpm");
    check.check_result.add_src_to_dest_pkg("s2", "own-1-1.x86_64.rpm");
    check.check_result.add_dest_extra_install_pkg("extra-1-1.noarch.rpm");
    // Low-version entries are pairs of source and target, and the second element is the one
    // collected. Passing false leaves these entries out, as the two expected sets show.
    check.check_result.dest_low_version_pkg().push_back(json::Value::array({"s3", "low-1-1.x86_64.rpm"}));
    EXPECT_EQ(check._collect_upgrade_package_names(),
              (std::set<std::string>{"shared-1-1.x86_64.rpm", "own-1-1.x86_64.rpm", "extra-1-1.noarch.rpm",
                                     "low-1-1.x86_64.rpm"}));
    EXPECT_EQ(check._collect_upgrade_package_names(false),
              (std::set<std::string>{"shared-1-1.x86_64.rpm", "own-1-1.x86_64.rpm", "extra-1-1.noarch.rpm"}));
    // One target file can replace several sources, so the lookup returns a list, and an unknown
    // file gives an empty one.
    EXPECT_EQ(check._search_src_pkg_name_by_dest_package_name("shared-1-1.x86_64.rpm"),
              (std::vector<std::string>{"s1", "s2"}));
    EXPECT_TRUE(check._search_src_pkg_name_by_dest_package_name("none").empty());

    SoftwareCollectData record("own-1-1.x86_64.rpm");
    check.dest_package_info.insert_or_assign("own-1-1.x86_64.rpm", record);
    check.dest_pkg_short_names.insert_or_assign("own", "own-1-1.x86_64.rpm");
    // The query lacks the ".rpm" that the recorded file name has, and still matches. The second
    // query goes by the short name.
    EXPECT_TRUE(check._is_name_in_upgrade_packages("own-1-1.x86_64"));
    EXPECT_TRUE(check._is_name_in_upgrade_packages("own"));
    EXPECT_FALSE(check._is_name_in_upgrade_packages("other"));
}

// The text consists of words separated by spaces, with "and" binding tighter than "or". "True or
// True and False" shows it: read as True or (True and False) it is true, while plain left to right
// would give false.
TEST(WorkingSets, SupplementsTruthText) {
    struct Case {
        const char* text;
        bool value;
    } good[] = {{"( True and False ) or True ", true},
                {"True or True and False ", true},
                {"False or True and False ", false},
                {"True ", true},
                {"( ( False ) ) ", false}};
    for (const auto& c : good)
        EXPECT_EQ(SoftwareCheck::_evaluate_supplement_str(c.text), c.value) << c.text;
    // Empty text, unbalanced or misplaced brackets, missing operands, two values side by side and
    // unknown words must throw rather than yield a value.
    for (const char* bad : {"", "( True and True ", "True False ", ") ( ", "and True ", "True or ", "True and or True ",
                            "( True ) ( False ) ", "__import__('os') "})
        EXPECT_THROW(SoftwareCheck::_evaluate_supplement_str(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace vx::probe::check
