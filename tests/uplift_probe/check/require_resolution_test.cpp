/*
 * Runs SoftwareCheck's require, supplement, recommend, reserved-package and configured-require
 * passes against small rpm repositories built with the real packaging tools. The suite setup
 * builds the repositories once and unpacks their sqlite databases; the tests then start from fresh
 * SoftwareCheck objects, so a plan made in one does not reach another. A typical test puts
 * packages into dest_package_info, runs one pass, and compares the extra installs, the findings,
 * the recorded reasons and the log. The order of planning matters throughout, because what is
 * already planned steers which provider is chosen and whether a conditional require applies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/json.hpp"
#include "support/test_paths.hpp"
#include "uplift_probe/check/check_test_support.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/database/connector/sqlite_db_connector.hpp"

namespace vx::probe::check {
namespace {

namespace json = base::json;
namespace stdfs = std::filesystem;
using probe::testing::LogCapture;
using probe::testing::run_ok;
using testing::TempDir;

// The target repositories, built once with rpmbuild and createrepo_c --database:
// "main" for the requires, supplements and the package requirement list, and
// "broken" whose rpm package has a require that nothing provides.
constexpr const char* kMainPackages = R"js([
  {"name": "foo", "version": "1.5", "release": "1"},
  {"name": "foo", "version": "2.5", "release": "1"},
  {"name": "needfoo", "version": "1.0", "release": "1", "requires": ["(foo >= 1.0 with foo < 2.0)"]},
  {"name": "bar-only", "version": "1.0", "release": "1", "provides": ["bar"]},
  {"name": "both", "version": "1.0", "release": "1", "provides": ["bar", "baz"]},
  {"name": "baz-only", "version": "9.0", "release": "1", "provides": ["baz"]},
  {"name": "orpkg", "version": "1.0", "release": "1", "arch": "noarch"},
  {"name": "iftarget", "version": "1.0", "release": "1", "arch": "noarch"},
  {"name": "ifcond", "version": "1.0", "release": "1", "arch": "noarch"},
  {"name": "ifuser", "version": "1.0", "release": "1", "requires": ["(iftarget if ifcond)"]},
  {"name": "filepkg", "version": "1.0", "release": "1", "files": ["/usr/bin/vxfile-tool"]},
  {"name": "i686only", "version": "1.0", "release": "1", "arch": "i686"},
  {"name": "app", "version": "1.0", "release": "1",
   "requires": ["chain-a", "dual-cap", "dualold-cap", "ghost-cap", "ghost-cap2 >= 2", "/usr/bin/vxfile-tool"]},
  {"name": "chain-a", "version": "1.0", "release": "1", "requires": ["chain-b"]},
  {"name": "chain-b", "version": "1.0", "release": "1", "requires": ["chain-c"]},
  {"name": "chain-c", "version": "1.0", "release": "1"},
  {"name": "dual", "version": "1.0", "release": "1", "provides": ["dual-cap = 1.0", "dualold-cap"]},
  {"name": "dual", "version": "2.0", "release": "1", "provides": ["dual-cap = 2.0"]},
  {"name": "tool", "version": "1.0", "release": "1"},
  {"name": "langpack-base", "version": "1.0", "release": "1", "arch": "noarch"},
  {"name": "langpack-de", "version": "1.0", "release": "1", "arch": "noarch",
   "supplements": ["(langpack-base and tool)"]},
  {"name": "langpack-fr", "version": "1.0", "release": "1", "arch": "noarch",
   "supplements": ["(langpack-base and nothere)"]},
  {"name": "langpack-broken", "version": "1.0", "release": "1", "arch": "noarch",
   "supplements": ["((tool or nothing) and langpack-base)"]},
  {"name": "vers-new", "version": "1.0", "release": "1", "arch": "noarch", "supplements": ["tool >= 0.5"]},
  {"name": "vers-old", "version": "1.0", "release": "1", "arch": "noarch", "supplements": ["tool >= 2.0"]},
  {"name": "vers-i686", "version": "1.0", "release": "1", "arch": "i686", "supplements": ["tool >= 0.5"]},
  {"name": "rpm", "version": "4.16", "release": "1", "requires": ["librpmx", "/usr/bin/vxfile-tool"]},
  {"name": "rpm", "version": "4.18", "release": "1", "arch": "i686", "requires": ["librpmx"]},
  {"name": "rpm-libs", "version": "4.16", "release": "1", "provides": ["librpmx"], "requires": ["rpm-common"]},
  {"name": "rpm-libs", "version": "4.18", "release": "1", "arch": "i686", "provides": ["librpmx"]},
  {"name": "rpm-common", "version": "1.0", "release": "1", "arch": "noarch"}
])js";

// One chain with a hole at its end: rpm needs rpm-helper, which needs nowhere-lib. No string here
// ends in a closing parenthesis, so the plain raw delimiter is enough; the main list needs the js
// delimiter, since the text (foo >= 1.0 with foo < 2.0) followed by a quote would end the literal
// early.
constexpr const char* kBrokenPackages = R"([
  {"name": "rpm", "version": "1.0", "release": "1", "requires": ["rpm-helper"]},
  {"name": "rpm-helper", "version": "1.0", "release": "1", "requires": ["nowhere-lib"]}
])";

// The leading :: is needed because plain testing names one of the project's own namespaces here.
// The repositories are shared by the suite and are only read by the tests, while check_ and own_
// are rebuilt for each test.
class RequireResolution : public ::testing::Test {
  protected:
    // Needs python3, rpmbuild and createrepo_c on the host, and rpmbuild must be able to build for
    // x86_64 and i686. For each repository the order is fixed: write the package list, build the
    // rpms, index the directory, then unpack the two databases from the index.
    static void SetUpTestSuite() {
        // Held by pointer so that TearDownTestSuite decides when the directory goes away, after
        // the databases inside it are closed.
        dir_ = new TempDir();
        const stdfs::path root = dir_->path();
        const std::string fixture = (vx::test::source_dir() / "tests" / "fixtures" / "fixture.py").string();
        for (const auto& [name, packages] : {std::pair{"main", kMainPackages}, std::pair{"broken", kBrokenPackages}}) {
            const stdfs::path rpms = root / "rpms" / name;
            probe::testing::write_text(root / (std::string(name) + ".json"), packages);
            run_ok({"python3", fixture, "build", "--bulk", "-o", rpms.string(),
                    (root / (std::string(name) + ".json")).string()});
            // The source package must land in the directory before the repo step, or the index
            // would have no source row named rpm and RequireListTakesTheHostArchitecture would
            // lose its 9.9 case. The std::string is needed because name is a char pointer, and ==
            // on pointers would compare addresses.
            if (std::string(name) == "main")
                build_source_package(root, rpms);
            run_ok({"python3", fixture, "repo", rpms.string()});
            // The store keeps only the unpacked databases, under the fixed names that use() and
            // TearDownTestSuite look for.
            const stdfs::path store = root / "store" / name;
            stdfs::create_directories(store);
            run_ok({"python3", fixture, "unpack", rpms.string(), "primary_db", (store / "primary.sqlite").string()});
            run_ok(
                {"python3", fixture, "unpack", rpms.string(), "filelists_db", (store / "filelists.sqlite").string()});
        }
    }
    // A source package row named rpm, newer than every binary one.
    static void build_source_package(const stdfs::path& root, const stdfs::path& out) {
        // A _topdir of its own keeps rpmbuild's working files under the temporary directory
        // instead of the user's home, while _srcrpmdir sends the result next to the binary
        // packages.
        const stdfs::path top = root / "srpm";
        probe::testing::write_text(top / "rpm.spec",
                                   "Name: rpm\nVersion: 9.9\nRelease: 1\nSummary: source\nLicense: MIT\n"
                                   "%description\nsource\n");
        run_ok({"rpmbuild", "-bs", "--quiet", "--define", "_topdir " + top.string(), "--define",
                "_srcrpmdir " + out.string(), (top / "rpm.spec").string()});
    }
    // Closes the connector for both databases of both stores before deleting the directory, so
    // that no connection is left pointing at a removed file. A further store or database added in
    // the setup has to be listed here too.
    static void TearDownTestSuite() {
        for (const char* name : {"main", "broken"}) {
            for (const char* file : {"primary.sqlite", "filelists.sqlite"})
                database::SqliteDBConnector::close((dir_->path() / "store" / name / file).string());
        }
        delete dir_;
    }

    // Makes one store the target repository of check_. The size is asserted because tests later
    // take front() of the same lookup as the one primary database. ASSERT_EQ returns from this
    // helper only, so a failure here does not by itself end the calling test.
    void use(const char* store) {
        const std::string path = (dir_->path() / "store" / store).string();
        check_.dest_data.add_source(path, path);
        ASSERT_EQ(check_.dest_data.find_file_by_suffix("primary.sqlite").size(), 1u);
    }
    void SetUp() override { use("main"); }

    // Plans a target package for a source package, as the target selection does.
    void plan(const std::string& src, const std::string& dest) {
        // Registering the pair is what ties a finding to its source package: after plan("app-src",
        // ...) the unmet requires of app are expected under app-src. Calling
        // _collect_dest_package_info alone plans a package without such an owner.
        check_.check_result.add_src_to_dest_pkg(src, dest);
        check_._collect_dest_package_info(dest);
        ASSERT_TRUE(check_.dest_package_info.contains(dest)) << dest;
    }

    // Returns the names in the map's own iteration order, which the tests expect to be the order
    // of planning: filepkg comes before chain-a in one expected list, so sorting here would break
    // the comparisons.
    std::vector<std::string> planned() const {
        std::vector<std::string> names;
        for (const auto& [name, record] : check_.dest_package_info)
            names.push_back(name);
        return names;
    }
    // Looks up with find, so a name that nothing provides gives an empty list. An entry left
    // behind by a replaced package would show up as an extra name.
    std::vector<std::string> providers_of(const std::string& base) const {
        std::vector<std::string> names;
        const auto it = check_.provides.find(base);
        if (it != check_.provides.end()) {
            for (const auto& entry : it->second)
                names.push_back(entry.pkg_name);
        }
        return names;
    }

    static TempDir* dir_;
    // Must stay declared before check_: members are built in declaration order, and check_ takes
    // its options from this directory.
    TempDir own_;
    SoftwareCheck check_{testing::options(own_)};
};

TempDir* RequireResolution::dir_ = nullptr;

// Runs the search on its own, one require at a time. The three results tell apart a provider that
// was found, a name that is known but has no suitable package, and a condition that does not hold.
TEST_F(RequireResolution, ProviderOfEachRequireStatement) {
    struct Case {
        const char* require;
        bool plan_condition;   // ifcond planned first
        const char* provider;  // "" for a miss
        // For a plain require this says whether the name is known at all, even if version or
        // architecture rules every candidate out: "foo >= 3" and "i686only" give no provider but
        // true, while "nosuch" gives false. A with clause whose second half is unknown counts as
        // not found, although bar itself exists.
        bool find_require;
        // Separates "nothing is needed" from a true miss, which otherwise look alike: both leave
        // the provider empty and find_require false.
        bool condition_unmet;
    } cases[] = {
        {"foo", false, "foo-2.5-1.x86_64.rpm", true, false},
        {"foo < 2", false, "foo-1.5-1.x86_64.rpm", true, false},
        {"foo >= 3", false, "", true, false},
        {"(foo >= 1.0 with foo < 2.0)", false, "foo-1.5-1.x86_64.rpm", true, false},
        // with: the one package must provide bar too; baz-only is newer but does not
        {"(bar with baz)", false, "both-1.0-1.x86_64.rpm", true, false},
        {"(baz with bar)", false, "both-1.0-1.x86_64.rpm", true, false},
        {"(bar with nosuch)", false, "", false, false},
        {"(nosuch or orpkg)", false, "orpkg-1.0-1.noarch.rpm", true, false},
        {"(nosuch or nosuch2)", false, "", false, false},
        // if: nothing is needed while the condition is not planned
        {"(iftarget if ifcond)", false, "", false, true},
        {"(iftarget if ifcond)", true, "iftarget-1.0-1.noarch.rpm", true, false},
        {"/usr/bin/vxfile-tool", false, "filepkg-1.0-1.x86_64.rpm", true, false},
        {"i686only", false, "", true, false},
        {"nosuch", false, "", false, false},
        {"   ", false, "", false, false},
        {"(foo", false, "", false, false},
    };
    for (const auto& c : cases) {
        // A new object for each row, because a package planned for one row would be preferred in
        // the next and would make conditions true there.
        SoftwareCheck check(testing::options(own_));
        const std::string store = (dir_->path() / "store" / "main").string();
        check.dest_data.add_source(store, store);
        if (c.plan_condition)
            check._collect_dest_package_info("ifcond-1.0-1.noarch.rpm");
        // rich requires reach the search whole, as the repository stores them
        const ParsedRequire require =
            c.require[0] == '(' ? ParsedRequire{c.require, "", {}} : check._parse_require(c.require);
        // "asker" is the package on whose behalf the search runs. It need not exist in the
        // repository; it serves as the key under which reasons are recorded.
        const auto match =
            check._search_and_compare_require_version(require.name, require.symbol, require.version, "asker");
        EXPECT_EQ(match.pkg_name, c.provider) << c.require;
        EXPECT_EQ(match.find_require, c.find_require) << c.require;
        EXPECT_EQ(match.condition_unmet, c.condition_unmet) << c.require;
        if (c.plan_condition) {
            // the condition's provider is recorded under the asking package
            EXPECT_EQ(check.extract_package_info.at("asker")[0][0], "ifcond-1.0-1.noarch.rpm");
        }
    }
}

// Takes a rich require from the database to an installed package. The newest foo, 2.5, meets the
// first half but not "< 2.0", so 1.5 has to be picked even though newer packages are normally
// tried first.
TEST_F(RequireResolution, RichRequireOfARecordIsMet) {
    plan("needfoo-src", "needfoo-1.0-1.x86_64.rpm");
    // The rich text is stored whole in the name slot, with an empty symbol and empty version
    // lists. The search recognises it by that form, so splitting it at the operators would break
    // the lookup.
    EXPECT_EQ(check_.dest_package_info.at("needfoo-1.0-1.x86_64.rpm").get("rpm_requires"),
              json::loads(R"js([["(foo >= 1.0 with foo < 2.0)", "", {"epoch": [], "version": [], "release": []}]])js"));
    check_._check_upgrade_require();
    EXPECT_EQ(check_.check_result.dest_extra_install_pkg(), json::loads(R"(["foo-1.5-1.x86_64.rpm"])"));
    EXPECT_TRUE(check_.check_result.error_information().empty());
}

TEST_F(RequireResolution, MissReportsTheUnsuitableProvider) {
    // Symbol and version are handed over separately, as the pass does after parsing. The
    // candidates are 2.5 and then 1.5, and neither reaches 3.
    const auto match =
        check_._search_and_compare_require_version("foo", ">=", check_._parse_require("foo >= 3").version, "x");
    EXPECT_FALSE(match.found());
    EXPECT_TRUE(match.find_require);
    // the last valid candidate in newest-first order: the oldest
    EXPECT_EQ(match.primary_db_path, "foo-1.5-1.x86_64.rpm");
    ASSERT_TRUE(match.provide_version.has_value());
    // Versions are kept as split segments, so 1.5 is the pair 1 and 5. The provider's version is
    // kept on a miss so that a conflict report can show both sides.
    EXPECT_EQ(match.provide_version->version, (Segments{"1", "5"}));
}

TEST_F(RequireResolution, PlannedVersionIsPreferred) {
    // With nothing planned, the plain require foo yields 2.5, as the first test shows. Planning
    // 1.5 turns the choice round, which avoids asking for two versions of one package.
    check_._collect_dest_package_info("foo-1.5-1.x86_64.rpm");
    EXPECT_EQ(check_._search_extra_install_pkg_for_require(check_._parse_require("foo"), "x").pkg_name,
              "foo-1.5-1.x86_64.rpm");
    // only the newer one meets the version: it is chosen all the same
    EXPECT_EQ(check_._search_extra_install_pkg_for_require(check_._parse_require("foo >= 2"), "x").pkg_name,
              "foo-2.5-1.x86_64.rpm");
}

// Runs the same require twice, without and with ifcond in the plan. The condition is judged by
// what is planned, not by what the repository offers, since ifcond is in the repository both
// times.
TEST_F(RequireResolution, ConditionalRequireIsMetByTheProvidesSet) {
    plan("ifuser-src", "ifuser-1.0-1.x86_64.rpm");
    // the condition is not planned: the require asks for nothing and is no error
    check_._check_upgrade_require();
    EXPECT_TRUE(check_.check_result.error_information().empty());
    EXPECT_TRUE(check_.src_pre_delete_pkg.empty());
    EXPECT_FALSE(check_.dest_package_info.contains("iftarget-1.0-1.noarch.rpm"));

    // The second half needs an empty plan, and plan() works only on check_, so its two steps are
    // written out here.
    SoftwareCheck with_condition(testing::options(own_));
    const std::string store = (dir_->path() / "store" / "main").string();
    with_condition.dest_data.add_source(store, store);
    with_condition.check_result.add_src_to_dest_pkg("ifuser-src", "ifuser-1.0-1.x86_64.rpm");
    with_condition._collect_dest_package_info("ifuser-1.0-1.x86_64.rpm");
    // ifcond has no source package of its own here; being in the plan is enough to make the
    // condition hold.
    with_condition._collect_dest_package_info("ifcond-1.0-1.noarch.rpm");
    with_condition._check_upgrade_require();
    EXPECT_TRUE(with_condition.dest_package_info.contains("iftarget-1.0-1.noarch.rpm"));
    EXPECT_TRUE(with_condition.check_result.error_information().empty());
}

// Checks that requires of newly added packages are followed in turn until nothing more can be
// resolved. It also covers a replacement halfway through and the report on what stays unmet.
TEST_F(RequireResolution, PassesOverPlannedPackages) {
    plan("app-src", "app-1.0-1.x86_64.rpm");
    // Must be created before the pass, since the first and last messages of that pass are compared
    // below.
    LogCapture log;
    check_._check_upgrade_require();

    // chain-a pulls chain-b, which pulls chain-c; dual 2.0, chosen first for
    // dual-cap, is replaced by dual 1.0, which alone provides dualold-cap
    EXPECT_EQ(check_.check_result.dest_extra_install_pkg(),
              json::loads(R"(["filepkg-1.0-1.x86_64.rpm", "chain-a-1.0-1.x86_64.rpm", "dual-1.0-1.x86_64.rpm",
                              "chain-b-1.0-1.x86_64.rpm", "chain-c-1.0-1.x86_64.rpm"])"));
    // The plan matches the install list with app in front. dual 2.0 is absent from both, so a
    // replacement has to be undone in the result as well as in the working sets.
    EXPECT_EQ(planned(), (std::vector<std::string>{"app-1.0-1.x86_64.rpm", "filepkg-1.0-1.x86_64.rpm",
                                                   "chain-a-1.0-1.x86_64.rpm", "dual-1.0-1.x86_64.rpm",
                                                   "chain-b-1.0-1.x86_64.rpm", "chain-c-1.0-1.x86_64.rpm"}));
    // the replaced package left the working sets
    EXPECT_EQ(providers_of("dual-cap"), (std::vector<std::string>{"dual-1.0-1.x86_64.rpm"}));
    EXPECT_EQ(providers_of("dual"), (std::vector<std::string>{"dual-1.0-1.x86_64.rpm"}));
    // The short name must follow the replacement; otherwise later lookups of dual by name would
    // lead to a package that is no longer planned.
    EXPECT_EQ(check_.dest_pkg_short_names.at("dual"), "dual-1.0-1.x86_64.rpm");
    // filepkg's file joined the searchable paths when the package was planned, so a later require
    // on the same path can be met from the plan.
    EXPECT_TRUE(check_.files.search("/usr/bin/vxfile-tool"));

    // both unmet requires are reported at the stall
    ASSERT_EQ(check_.check_result.error_information().size(), 1u);
    const auto& entry = check_.check_result.error_information()[0];
    EXPECT_EQ(entry.src_pkg(), "app-src");
    EXPECT_EQ(entry.dest_pkg(), "app-1.0-1.x86_64.rpm");
    EXPECT_EQ(entry.conflict_type(), "require_missing");
    EXPECT_EQ(entry.level(), 2);
    // The package asks for "ghost-cap2 >= 2", but the repository metadata stores an epoch of 0
    // with it, hence 0:2 in the text. The unversioned ghost-cap is printed as a bare name.
    EXPECT_EQ(entry.conflict_details(),
              "app-1.0-1.x86_64.rpm require: ghost-cap, app-1.0-1.x86_64.rpm require: ghost-cap2 >= 0:2");
    // The source package is only put forward for deletion by this pass; src_delete_pkg is a
    // separate set, filled in the reserved-package test.
    EXPECT_EQ(check_.src_pre_delete_pkg, (std::set<std::string>{"app-src"}));
    EXPECT_EQ(log.messages("WARNING").at(0),
              "resolve requires error: app-1.0-1.x86_64.rpm: ghost-cap, app-1.0-1.x86_64.rpm: ghost-cap2 >= 0:2");
    const auto infos = log.messages("INFO");
    EXPECT_EQ(infos.front(), "check upgrade package requires ...");
    // The supplements message comes last because the require pass runs the supplements check
    // itself once the requires are settled.
    EXPECT_EQ(infos.back(), "check supplements ...");

    // the extract-install record, as written to the debug file
    const json::Value& reasons = check_.extract_package_info.at("app-1.0-1.x86_64.rpm");
    EXPECT_EQ(reasons[1][0], "chain-a-1.0-1.x86_64.rpm");
    EXPECT_EQ(reasons[1][1], json::loads(R"(["chain-a", "", {"epoch": [], "version": [], "release": []}])"));
    // Only the type is checked, because the number is assigned when the repository is indexed and
    // may change with the package list.
    EXPECT_TRUE(reasons[1][2].is_number_integer());
    // An unmet require is recorded too, with empty strings where the provider and its origin would
    // be. The search covers the whole list, so the test does not depend on its position.
    EXPECT_TRUE(
        std::find(reasons.begin(), reasons.end(),
                  json::loads(R"(["", ["ghost-cap", "", {"epoch": [], "version": [], "release": []}], "", ""])")) !=
        reasons.end());
    EXPECT_EQ(check_.extract_package_info.at("chain-b-1.0-1.x86_64.rpm")[0][0], "chain-c-1.0-1.x86_64.rpm");
}

// Supplements work backwards: a package asks to be installed when its condition is met by the
// plan. With tool 1.0 and langpack-base planned, "tool >= 0.5" holds, "tool >= 2.0" does not, and
// "(langpack-base and nothere)" fails on its second half.
TEST_F(RequireResolution, SupplementsPass) {
    plan("tool-src", "tool-1.0-1.x86_64.rpm");
    plan("lang-src", "langpack-base-1.0-1.noarch.rpm");
    LogCapture log;
    check_._check_supplements();
    // vers-new's versioned condition is met at once; langpack-de's rich one after the rows
    EXPECT_EQ(check_.check_result.dest_extra_install_pkg(),
              json::loads(R"(["vers-new-1.0-1.noarch.rpm", "langpack-de-1.0-1.noarch.rpm"])"));
    EXPECT_FALSE(check_.dest_package_info.contains("langpack-fr-1.0-1.noarch.rpm"));
    EXPECT_FALSE(check_.dest_package_info.contains("vers-old-1.0-1.noarch.rpm"));
    // a versioned row of a package this host cannot install is passed over
    EXPECT_FALSE(check_.dest_package_info.contains("vers-i686-1.0-1.i686.rpm"));
    // Here the reason is keyed by the condition, since no package asked for the install. A rich
    // condition is used whole, while a versioned one is filed under its bare name: "tool >= 0.5"
    // is found under "tool".
    EXPECT_EQ(check_.extract_package_info.at("(langpack-base and tool)")[0][0], "langpack-de-1.0-1.noarch.rpm");
    EXPECT_EQ(check_.extract_package_info.at("(langpack-base and tool)")[0][1], "supplements");
    EXPECT_EQ(check_.extract_package_info.at("tool")[0][0], "vers-new-1.0-1.noarch.rpm");
    const auto warnings = log.messages("WARNING");
    // The nested condition of langpack-broken costs two warnings, one naming the condition and one
    // with the parse error. It does not stop the pass, since langpack-de is still added.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "check supplements name error for ((tool or nothing) and langpack-base)");
    EXPECT_NE(warnings[1].find("unexpected ')'"), std::string::npos) << warnings[1];
}

// The list collected for the rpm package is a side calculation: it borrows the search but must
// leave the plan, the file paths and the findings as they were.
TEST_F(RequireResolution, RequireListTakesTheHostArchitecture) {
    // Something is planned beforehand so that the checks below can tell "left unchanged" from
    // "emptied".
    check_._collect_dest_package_info("foo-2.5-1.x86_64.rpm");
    const std::size_t trie_size = check_.files.size();
    check_._collect_rpm_requires();
    // rpm 4.18 is newer but i686, the source row rpm 9.9 is no binary package
    EXPECT_EQ(check_.rpm_deps, json::loads(R"(["rpm-4.16-1.x86_64.rpm", "filepkg-1.0-1.x86_64.rpm",
                                               "rpm-libs-4.16-1.x86_64.rpm", "rpm-common-1.0-1.noarch.rpm"])"));
    // filepkg is visited on the way, so its path would be left in the trie if the working state
    // were not put back. The size and the search together show that foo's paths stayed and the
    // borrowed one went.
    EXPECT_EQ(check_.files.size(), trie_size);
    EXPECT_FALSE(check_.files.search("/usr/bin/vxfile-tool"));
    EXPECT_EQ(planned(), (std::vector<std::string>{"foo-2.5-1.x86_64.rpm"}));
    EXPECT_TRUE(check_.check_result.error_information().empty());
}

TEST_F(RequireResolution, IncompleteRequireListIsRecorded) {
    // check_ is already bound to the main store by SetUp, so tests on the broken store use an
    // object of their own.
    SoftwareCheck check(testing::options(own_));
    const std::string store = (dir_->path() / "store" / "broken").string();
    check.dest_data.add_source(store, store);
    LogCapture log;
    check._collect_rpm_requires();
    // The packages found so far stay in the list even though it is incomplete; the gap is reported
    // beside it.
    EXPECT_EQ(check.rpm_deps, json::loads(R"(["rpm-1.0-1.x86_64.rpm", "rpm-helper-1.0-1.x86_64.rpm"])"));
    ASSERT_EQ(check.check_result.error_information().size(), 1u);
    const auto& entry = check.check_result.error_information()[0];
    // The finding is filed under the fixed name rpm_deps, as no source package is involved. Its
    // target is rpm, where the walk began, while the details name rpm-helper, the package that
    // holds the unmet require.
    EXPECT_EQ(entry.src_pkg(), "rpm_deps");
    EXPECT_EQ(entry.dest_pkg(), "rpm-1.0-1.x86_64.rpm");
    EXPECT_EQ(entry.conflict_details(), "rpm-helper-1.0-1.x86_64.rpm require: nowhere-lib");
    EXPECT_EQ(entry.level(), 2);
    EXPECT_EQ(entry.conflict_type(), "require_missing");
    ASSERT_EQ(log.messages("WARNING").size(), 1u);
    EXPECT_NE(log.messages("WARNING")[0].find("nowhere-lib"), std::string::npos);
}

// An extra install is provisional until its own requires are met. Once rpm-helper fails on
// nowhere-lib it is withdrawn, which in turn leaves rpm's require on it unmet.
TEST_F(RequireResolution, ExtraInstallWithUnmetRequiresIsAFindingNotAnInstall) {
    // rpm 1.0 requires rpm-helper, which only rpm-helper 1.0 provides; that one requires
    // nowhere-lib, which nothing provides.
    SoftwareCheck check(testing::options(own_));
    const std::string store = (dir_->path() / "store" / "broken").string();
    check.dest_data.add_source(store, store);
    check.check_result.add_src_to_dest_pkg("rpm-src", "rpm-1.0-1.x86_64.rpm");
    check._collect_dest_package_info("rpm-1.0-1.x86_64.rpm");
    LogCapture log;
    check._check_upgrade_require();

    EXPECT_EQ(check.check_result.dest_extra_install_pkg(), json::Value::array());
    std::vector<std::string> names;
    for (const auto& [name, record] : check.dest_package_info)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"rpm-1.0-1.x86_64.rpm"}));
    // The names rpm-helper provides must be withdrawn together with the package, or rpm's require
    // would still look met by a package that is not installed.
    EXPECT_TRUE(check.provides.find("rpm-helper") == check.provides.end());
    std::vector<std::tuple<std::string, std::string, std::string>> entries;
    for (const auto& entry : check.check_result.error_information())
        entries.emplace_back(entry.src_pkg(), entry.dest_pkg(), entry.conflict_details());
    // The cause comes before its consequence. Both findings belong to rpm-src, because rpm-helper
    // was pulled in on its behalf and has no source package of its own.
    EXPECT_EQ(entries,
              (std::vector<std::tuple<std::string, std::string, std::string>>{
                  {"rpm-src", "rpm-helper-1.0-1.x86_64.rpm", "rpm-helper-1.0-1.x86_64.rpm require: nowhere-lib"},
                  {"rpm-src", "rpm-1.0-1.x86_64.rpm", "rpm-1.0-1.x86_64.rpm require: rpm-helper"}}));
    EXPECT_EQ(check.src_pre_delete_pkg, (std::set<std::string>{"rpm-src"}));
    EXPECT_EQ(
        log.messages("WARNING"),
        (std::vector<std::string>{
            "extra install rpm-helper-1.0-1.x86_64.rpm is not installed: its requires cannot be met",
            "resolve requires error: rpm-helper-1.0-1.x86_64.rpm: nowhere-lib, rpm-1.0-1.x86_64.rpm: rpm-helper"}));
}

// A package is added together with everything it needs, or not at all. chain-a shows the first
// outcome and app, with its unmet ghost requires, the second.
TEST_F(RequireResolution, ClosureCommitsAllOrNothing) {
    // The function under test takes a row key, and keys depend on the indexing, so they are looked
    // up by file name. The row is used without a check: the name has to be one from the main list.
    const auto key_of = [this](const std::string& file) {
        const auto row = SqliteDatabaseOp::search_package_by_pkg_name(
            file, check_.dest_data.find_file_by_suffix("primary.sqlite").front());
        return *row->pkgKey();
    };
    const std::string db = check_.dest_data.find_file_by_suffix("primary.sqlite").front();
    check_._check_requires_and_add_packages(key_of("chain-a-1.0-1.x86_64.rpm"), db, "low-src", {"low_version"});
    EXPECT_EQ(planned(), (std::vector<std::string>{"chain-a-1.0-1.x86_64.rpm", "chain-b-1.0-1.x86_64.rpm",
                                                   "chain-c-1.0-1.x86_64.rpm"}));
    // The reason is the package, then the caller's own tag list, then the row key and the database
    // path. Only the package at the top of the closure is looked at here.
    EXPECT_EQ(check_.extract_package_info.at("low-src")[0],
              json::Value::array({"chain-a-1.0-1.x86_64.rpm", "low_version", key_of("chain-a-1.0-1.x86_64.rpm"), db}));

    LogCapture log;
    // Taken after chain-a's closure is in, so the comparison covers only what the failing call
    // does.
    const auto provides_before = check_.provides.size();
    check_._check_requires_and_add_packages(key_of("app-1.0-1.x86_64.rpm"), db, "other-src", {"low_version"});
    // app could have brought in filepkg and dual before reaching the ghost requires. Plan,
    // provides and file paths are checked separately, because a rollback that missed one of them
    // would make later requires look met.
    EXPECT_EQ(planned().size(), 3u);
    EXPECT_EQ(check_.provides.size(), provides_before);
    EXPECT_FALSE(check_.files.search("/usr/bin/vxfile-tool"));
    ASSERT_EQ(log.messages("WARNING").size(), 1u);
    EXPECT_NE(log.messages("WARNING")[0].find("ghost-cap"), std::string::npos) << log.messages("WARNING")[0];
}

// Asks only the plan, not the repository. "foo >= 2" therefore finds nothing, although the
// repository has foo 2.5, and chain-a finds nothing because it was not planned.
TEST_F(RequireResolution, PlannedPackageThatProvidesARequire) {
    for (const char* file : {"foo-1.5-1.x86_64.rpm", "filepkg-1.0-1.x86_64.rpm", "dual-1.0-1.x86_64.rpm"})
        check_._collect_dest_package_info(file);
    ASSERT_EQ(planned().size(), 3u);
    const struct Case {
        const char* require;
        const char* planned;  // "" when no planned package provides it
    } cases[] = {
        {"foo", "foo-1.5-1.x86_64.rpm"},
        {"foo >= 1.0", "foo-1.5-1.x86_64.rpm"},
        {"foo >= 2", ""},
        {"foo = 1.5-1", "foo-1.5-1.x86_64.rpm"},
        {"dual-cap = 1.0", "dual-1.0-1.x86_64.rpm"},
        {"dual-cap > 1.0", ""},
        {"dualold-cap", "dual-1.0-1.x86_64.rpm"},
        // a path is looked for among the planned packages' files first
        {"/usr/bin/vxfile-tool", "filepkg-1.0-1.x86_64.rpm"},
        {"/usr/bin/nosuch", ""},
        // provide names compare by their last path component too
        {"/opt/foo", "foo-1.5-1.x86_64.rpm"},
        {"nosuch", ""},
        {"chain-a", ""},
    };
    // Comparisons use the version of the provide, not of the package: dual 1.0 meets "dual-cap =
    // 1.0" through its provide, and "> 1.0" fails on the equal version.
    for (const auto& c : cases)
        EXPECT_EQ(check_._get_package_name_from_dest_package_provides(check_._parse_require(c.require)), c.planned)
            << c.require;
    // With an empty plan the lookup must return an empty name rather than fail. check_ serves only
    // to parse the text.
    SoftwareCheck empty(testing::options(own_));
    EXPECT_EQ(empty._get_package_name_from_dest_package_provides(check_._parse_require("foo")), "");
}

// Recommends are weaker than requires: a missing provider is listed, but a provider whose own
// requires fail is dropped without an entry, as the app row shows.
TEST_F(RequireResolution, RecommendsOfAPlannedPackage) {
    const struct Case {
        const char* recommend;
        const char* planned_first;  // recorded before the recommends are looked at, or ""
        std::vector<std::string> added;
        bool error;  // the recommend is listed as unmet
    } cases[] = {
        // a provider comes with every package that its requires need
        {"chain-a", "", {"chain-a-1.0-1.x86_64.rpm", "chain-b-1.0-1.x86_64.rpm", "chain-c-1.0-1.x86_64.rpm"}, false},
        {"foo >= 2", "", {"foo-2.5-1.x86_64.rpm"}, false},
        {"foo < 2", "", {"foo-1.5-1.x86_64.rpm"}, false},
        // met by what is planned: nothing to add
        {"chain-c", "chain-c-1.0-1.x86_64.rpm", {}, false},
        // no provider: listed, nothing added
        {"nosuch-rec", "", {}, true},
        {"foo >= 3", "", {}, true},
        // a provider whose closure cannot be met is not added, and is no error of the recommend
        {"app", "", {}, false},
        // a condition that is not planned asks for nothing
        {"(iftarget if ifcond)", "", {}, false},
        {"(iftarget if ifcond)", "ifcond-1.0-1.noarch.rpm", {"iftarget-1.0-1.noarch.rpm"}, false},
    };
    for (const auto& c : cases) {
        SoftwareCheck check(testing::options(own_));
        const std::string store = (dir_->path() / "store" / "main").string();
        check.dest_data.add_source(store, store);
        std::vector<std::string> before;
        if (*c.planned_first != '\0') {
            check._collect_dest_package_info(c.planned_first);
            before.push_back(c.planned_first);
        }
        const ParsedRequire parsed =
            c.recommend[0] == '(' ? ParsedRequire{c.recommend, "", {}} : check._parse_require(c.recommend);
        // recuser is in no repository. The pass reads the recommends from the record, so setting
        // that one field is enough.
        SoftwareCollectData record("recuser-1.0-1.x86_64.rpm");
        record.set("rpm_recommends", json::Value::array({SoftwareCheck::require_to_json(parsed)}));
        std::vector<std::pair<std::string, std::string>> errors;
        check._check_recommends(record, errors);
        // Repeating the call must also leave plan and installs unchanged, since they are compared
        // only after it.
        check._check_recommends(record, errors);  // a second look lists nothing twice

        std::vector<std::string> names;
        for (const auto& [name, data] : check.dest_package_info)
            names.push_back(name);
        std::vector<std::string> expected = before;
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(names, expected) << c.recommend;
        // Packages planned beforehand are not extra installs. In the last row the plan is ifcond
        // and iftarget, while this list holds iftarget alone.
        json::Value extra = json::Value::array();
        for (const auto& name : c.added)
            extra.push_back(name);
        EXPECT_EQ(check.check_result.dest_extra_install_pkg(), extra) << c.recommend;
        if (c.error) {
            ASSERT_EQ(errors.size(), 1u) << c.recommend;
            EXPECT_EQ(errors[0].first, "recuser-1.0-1.x86_64.rpm");
            EXPECT_EQ(errors[0].second,
                      check._merge_name_symbol_and_version(parsed.name, parsed.symbol, parsed.version));
        } else {
            EXPECT_TRUE(errors.empty()) << c.recommend;
        }
        // Rows with a planned package are left out because index 0 need not be the added one: for
        // a conditional require the condition's provider is recorded under the asking package too,
        // as the first test shows.
        if (!c.added.empty() && *c.planned_first == '\0') {
            // the reason names the recommend, the kind and the provider's row
            const json::Value& reason = check.extract_package_info.at("recuser-1.0-1.x86_64.rpm")[0];
            EXPECT_EQ(reason[0], c.added.front());
            EXPECT_EQ(reason[1], SoftwareCheck::require_to_json(parsed));
            EXPECT_EQ(reason[2], "recommends");
            EXPECT_TRUE(reason[3].is_number_integer());
            EXPECT_EQ(reason[4], check.dest_data.find_file_by_suffix("primary.sqlite").front());
        }
    }
}

// A reserved package stays at its old version, so its requires are checked against the target. The
// five requires cover one provider to install, one missing name, one version conflict, one met by
// keeper itself and one whose condition does not hold.
TEST_F(RequireResolution, ReservedPackageRequires) {
    SoftwareCollectData keeper("keeper");
    keeper.add_pkgfile_offers({"keeper-api = 1.0"});
    keeper.add_rpm_requires("chain-c", "libc-src");
    keeper.add_rpm_requires("nosuch-lib", "gone");
    keeper.add_rpm_requires("foo >= 3", "foo-src");
    keeper.add_rpm_requires("keeper-api", "keeper");
    keeper.add_rpm_requires("(iftarget if ifcond)", "x");
    // Both steps are needed: the set says which packages are reserved, and the collected record
    // supplies their offers and requires.
    check_.src_collect_results.insert_or_assign("keeper", keeper);
    check_.src_reserved_pkg.insert("keeper");
    check_._check_reserved_require();

    EXPECT_EQ(check_.check_result.dest_extra_install_pkg(), json::loads(R"(["chain-c-1.0-1.x86_64.rpm"])"));
    // What a reserved package offers joins the provides under its own name, which is how its
    // require on keeper-api is met without an install or a finding.
    EXPECT_EQ(providers_of("keeper-api"), (std::vector<std::string>{"keeper"}));
    EXPECT_EQ(check_.require_missing, (std::vector<std::string>{"keeper"}));
    EXPECT_EQ(check_.require_conflict, (std::vector<std::string>{"keeper"}));
    const auto& errors = check_.check_result.error_information();
    // Three of the five requires leave no finding. A missing name is reported with the second
    // argument of add_rpm_requires in front, as in "gone: nosuch-lib", while a version conflict
    // names the target package that falls short.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].conflict_type(), "require_missing");
    EXPECT_EQ(errors[0].conflict_details(), "gone: nosuch-lib");
    EXPECT_EQ(errors[1].conflict_type(), "require_conflict");
    // 1.5 is named although 2.5 is closer to 3, because a miss reports the last candidate tried,
    // and candidates run from newest to oldest.
    EXPECT_EQ(errors[1].dest_pkg(), "foo-1.5-1.x86_64.rpm");
    // The provide as the comparison saw it: epoch 0 is none, and a require without release drops the release.
    EXPECT_EQ(errors[1].conflict_details(), "require: foo >= 3, provide: foo = 1.5");
    EXPECT_EQ(errors[1].level(), 1);
    EXPECT_EQ(check_.src_delete_pkg, (std::set<std::string>{"keeper"}));
    // The row key at index 3 is taken from the record itself because it varies with the indexing,
    // so this compares the other four elements and the length.
    EXPECT_EQ(check_.extract_package_info.at("keeper")[0],
              json::Value::array({"chain-c-1.0-1.x86_64.rpm", "chain-c", "libc-src",
                                  check_.extract_package_info.at("keeper")[0][3],
                                  check_.dest_data.find_file_by_suffix("primary.sqlite").front()}));
}

TEST_F(RequireResolution, ConfiguredRequires) {
    // Nothing is planned, so the configured package is missing altogether. That has no target
    // package to name, and its level of 3 comes with a failed summary.
    check_._check_config_require();
    const auto& errors = check_.check_result.error_information();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].src_pkg(), "config_require");
    EXPECT_EQ(errors[0].dest_pkg(), "");
    EXPECT_EQ(errors[0].conflict_details(), "grub2-common: grub2-common >= 1:2.04-8");
    EXPECT_EQ(errors[0].level(), 3);
    EXPECT_EQ(check_.check_result.summary().result(), "failed");

    // No repository is added: the pass reads the planned records, so inserting one by hand is
    // enough. Epoch 1 is equal on both sides and 2.02 is below 2.04, so the package is present but
    // too old, which makes it a conflict rather than a miss.
    SoftwareCheck old_grub(testing::options(own_));
    SoftwareCollectData grub("grub2-common-2.02-1.noarch.rpm");
    grub.add_pkg_info(json::loads(R"({"name": "grub2-common", "epoch": "1", "version": "2.02", "release": "1"})"));
    old_grub.dest_package_info.insert_or_assign(grub.src_pkg_name(), grub);
    old_grub._check_config_require();
    ASSERT_EQ(old_grub.check_result.error_information().size(), 1u);
    EXPECT_EQ(old_grub.check_result.error_information()[0].conflict_details(),
              "require: grub2-common >= 1:2.04-8, provide: grub2-common = 1:2.02-1");
    EXPECT_EQ(old_grub.check_result.error_information()[0].conflict_type(), "require_conflict");

    // Both texts as the comparison saw the versions: epoch 0 reads as none, and the releases
    // count only when both sides have one.
    for (const auto& [epoch, release, texts] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"0", "1", "grub2-common >= 1:2.04-8, provide: grub2-common = 2.02-1"},
             {"", "1", "grub2-common >= 1:2.04-8, provide: grub2-common = 2.02-1"},
             {"0", "", "grub2-common >= 1:2.04, provide: grub2-common = 2.02"}}) {
        SoftwareCheck zero_epoch(testing::options(own_));
        SoftwareCollectData old(grub.src_pkg_name());
        old.add_pkg_info(json::Value::object(
            {{"name", "grub2-common"}, {"epoch", epoch}, {"version", "2.02"}, {"release", release}}));
        zero_epoch.dest_package_info.insert_or_assign(old.src_pkg_name(), old);
        zero_epoch._check_config_require();
        ASSERT_EQ(zero_epoch.check_result.error_information().size(), 1u);
        EXPECT_EQ(zero_epoch.check_result.error_information()[0].conflict_details(), "require: " + texts)
            << epoch << "/" << release;
    }

    SoftwareCheck new_grub(testing::options(own_));
    // The new info takes the place of the old, while the record's file name still says 2.02; the
    // comparison goes by the info. 2.06 is above 2.04, so release 3 against 8 no longer matters.
    grub.add_pkg_info(json::loads(R"({"name": "grub2-common", "epoch": "1", "version": "2.06", "release": "3"})"));
    new_grub.dest_package_info.insert_or_assign(grub.src_pkg_name(), grub);
    new_grub._check_config_require();
    EXPECT_TRUE(new_grub.check_result.error_information().empty());
    EXPECT_EQ(new_grub.check_result.summary().result(), "success");
}

}  // namespace
}  // namespace vx::probe::check
