// The software collection's package steps with the real rpm on the sample host's database
// (opened through --dbpath, never the machine's own), and the solver file with the real
// rpmdb2solv.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "collect/software/software_test_support.hpp"
#include "common/exception.hpp"
#include "support/test_paths.hpp"

namespace vx::collect {
namespace {

using testing::LogCapture;
using testing::mode_of;
using testing::TempDir;
using testing::write_text;
namespace json = base::json;
namespace stdfs = std::filesystem;
using Lines = std::vector<std::string>;

// The sample root of sample_software.py, made once per build folder and description.
stdfs::path sample_root() {
    const stdfs::path script = vx::test::source_dir() / "tests/collect/software/sample_software.py";
    const std::string content = testing::read_text(script.string());
    // The directory name carries a hash of the script's text as 16 hex digits, so an edited script
    // gets a new directory and an older root is not picked up for it.
    const stdfs::path cache =
        vx::test::binary_dir() / "tests" / fmt::format("collect-sample-{:016x}", std::hash<std::string>{}(content));
    // The marker decides, not the directory itself: a directory without "done" does not count as a
    // finished root.
    if (!stdfs::exists(cache / "done")) {
        TempDir work;
        const auto made = testing::run({"python3", script.string(), "centos", work.file("root"), work.file("aux")});
        if (!made.ok())
            throw std::runtime_error("sample_software.py failed: " + made.out + made.err);
        // The marker goes into the work tree before the rename, so it shows up in the cache
        // together with the whole tree. Written after the rename, it would leave a moment in which
        // another test finds the directory but no marker.
        write_text(work.file("root/done"), "");
        stdfs::create_directories(cache.parent_path());
        std::error_code ec;
        // With an error_code the rename does not throw. If another process has already put its
        // tree there, the target is a non-empty directory, the rename fails and the error is
        // dropped. The marker check that follows then accepts the other tree, or throws if there
        // is no finished one.
        stdfs::rename(work.file("root"), cache, ec);  // a concurrent test may have won
        if (!stdfs::exists(cache / "done"))
            throw std::runtime_error("cannot keep the sample root in " + cache.string());
    }
    return cache;
}

// Gives each test its own copy of the sample's rpm database, because the tests rebuild it and one
// moves it away. Work on the shared cached root would carry such changes into later tests and
// later runs.
class SampleHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = tmp.file("root");
        // The parent has to exist first: the recursive copy creates rpm itself but not the
        // directories above it.
        stdfs::create_directories(root + "/var/lib");
        stdfs::copy(sample_root() / "var/lib/rpm", root + "/var/lib/rpm", stdfs::copy_options::recursive);
        // A command is held as a list of words, the program with its leading arguments, and each
        // step adds its own after them. That is how --dbpath reaches the queries and the rebuild
        // alike.
        host.rpm = {"rpm", "--dbpath", root + "/var/lib/rpm"};
        host.rpmdb_dir = root + "/var/lib/rpm";
        // The solver tool is given the root directory and finds the database below it, while rpm
        // and rpmdb_dir name the database directory itself. A test that changes one of the three
        // leaves the other two pointing at the sample.
        host.rpmdb2solv = {"/usr/bin/rpmdb2solv", "-r", root};
        host.config_dir = tmp.file("config");
        write_text(tmp.file("config/const.conf"), "[encoding]\nencoding =\n");
    }

    // The host's side lives in tmp and the collectors write below out, so the output never lands
    // in the tree being collected.
    TempDir tmp, out;
    std::string root;
    SoftwareHost host;
};

TEST_F(SampleHostTest, PackageStepsOfTheUpgradeCheckCollection) {
    auto collector = std::make_unique<testing::TestUpgradeCollect>(testing::locations_under(out), host);
    LogCapture log;
    collector->_get_all_rpms();
    // The count belongs to the centos sample, so a package added to the sample script changes it.
    EXPECT_EQ(collector->package_gather_result.size(), 23u);
    collector->_get_rpm_info();
    collector->_get_files();
    collector->_get_pkgfile_offers();
    collector->_get_rpm_requires();
    collector->_get_rpm_conflicts();
    collector->_get_require_pkg();
    collector->_set_provide_pkg();

    const SoftwareCollectData& demo = collector->package_gather_result.at("vxdemo-2.0-3.el7.x86_64");
    // Comparing the dumped text pins the order of the entries as well as their values. The key is
    // the whole requirement, condition included, and one that no package meets stays in the map
    // with an empty name, as "vxmissing >= 9" does.
    EXPECT_EQ(json::dumps(demo.get("rpm_requires")),
              R"J({"/usr/bin/vxtool": "vxtools-1.0-1.noarch", "libvxdemo.so.1()(64bit)": "vxlib-1.2-1.x86_64", )J"
              R"J("vxlib >= 1.0": "vxlib-1.2-1.x86_64", "vxmissing >= 9": "", "vxpython": "vxpython-3.6-1.noarch"})J");
    EXPECT_EQ(demo.get("pkg_info")["Version"], "2.0");
    EXPECT_EQ(demo.get("rpm_conflicts"), json::Value({"vxdemo-legacy < 2.0"}));
    // The version of the provide decides here, not that of the package: vxapi is at 0.5, below the
    // 1.0 asked for, but it provides vx.api at 2.0.
    EXPECT_EQ(json::dumps(collector->package_gather_result.at("vxclient-1.0-1.noarch").get("rpm_requires")),
              R"J({"vx.api >= 1.0": "vxapi-0.5-1.noarch"})J");
    // provide_pkg is the reverse of rpm_requires: it names the packages that need this one. vxdemo
    // appears because its requirement "/usr/bin/vxtool" was resolved to vxtools.
    EXPECT_EQ(collector->package_gather_result.at("vxtools-1.0-1.noarch").provide_pkg(),
              Lines{"vxdemo-2.0-3.el7.x86_64"});
    // vxdemo needs vxlib twice, through the library name and through "vxlib >= 1.0", yet is listed
    // once. The list is sorted first so that the check does not depend on its order.
    Lines vxlib_users = collector->package_gather_result.at("vxlib-1.2-1.x86_64").provide_pkg();
    std::sort(vxlib_users.begin(), vxlib_users.end());
    EXPECT_EQ(vxlib_users, (Lines{"vxdemo-2.0-3.el7.x86_64", "vxpython-3.6-1.noarch", "vxtools-1.0-1.noarch"}));

    // The provides map: versioned provides with their own version, unversioned ones with the
    // package's.
    const auto& cap = collector->pkgfile_offers.at("vxtool-cap");
    // A fatal assertion, since indexing an empty list on the next lines would be undefined
    // behaviour.
    ASSERT_EQ(cap.size(), 1u);
    EXPECT_EQ(cap[0].rpm_name, "vxtools-1.0-1.noarch");
    EXPECT_EQ(cap[0].version.version, Lines{"1"});
    const auto& lib = collector->pkgfile_offers.at("libvxdemo.so.1()(64bit)");
    ASSERT_EQ(lib.size(), 1u);
    // The three parts are epoch, version and release. This provide has no version of its own, so
    // it carries the 1.2-1 of vxlib: no epoch, then {"1", "2"}, then {"1"}.
    EXPECT_EQ(lib[0].version, (ParsedVersion{{}, {"1", "2"}, {"1"}}));
    EXPECT_EQ(collector->pkgfile_offers.at("libvxdemo.so.1")[0].rpm_name, "vxlib32-1.2-1.i686");

    const Lines warnings = log.messages("WARNING");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "no package provides vxmissing"), warnings.end());
    // The failed lookup is recorded too, under the full requirement, whereas the warning names
    // only vxmissing. at() would throw if the entry were absent, so this tells an empty answer
    // from none.
    EXPECT_EQ(collector->gather_safekeep_record.rpm_require_pkg_name_map.at("vxmissing >= 9"), "");
}

TEST_F(SampleHostTest, RequirementsThroughThePackageDatabaseAlone) {
    auto collector = std::make_unique<CompactCollect>("vxclient, vxdemo, vxtools", testing::locations_under(out), host);
    // Has to run before the requirements step: it turns the comma-separated names into the full
    // package names in rpm_list.
    collector->_check_validate_and_get_files();
    EXPECT_EQ(collector->rpm_list, (Lines{"vxclient-1.0-1.noarch", "vxdemo-2.0-3.el7.x86_64", "vxtools-1.0-1.noarch"}));
    collector->_get_rpm_requires();
    // vx-api = 0.5 comes first in vxapi's provides and is matched by a pattern of the name;
    // the exact name vx.api = 2.0 satisfies the requirement.
    EXPECT_EQ(json::dumps(collector->package_gather_result.at("vxclient-1.0-1.noarch").get("rpm_requires")),
              R"J({"vx.api >= 1.0": "vxapi-0.5-1.noarch"})J");
    EXPECT_EQ(json::dumps(collector->package_gather_result.at("vxtools-1.0-1.noarch").get("rpm_requires")),
              R"J({"vxlib = 1.2-1": "vxlib-1.2-1.x86_64"})J");
    EXPECT_EQ(collector->package_gather_result.at("vxdemo-2.0-3.el7.x86_64").get("rpm_requires")["vxlib >= 1.0"],
              "vxlib-1.2-1.x86_64");
    // Versions the candidates cannot meet.
    EXPECT_EQ(collector->_get_software("vxlib", ">", parse_version("1.2-1")), "");
    // "!=" finds nothing even though the installed 1.2-1 does differ from 0.1, so it is not an
    // operator that can be satisfied. The search through the provides map treats it the same way.
    EXPECT_EQ(collector->_get_software("vxlib", "!=", parse_version("0.1")), "");
    // The bound is inclusive: vx.api is provided at exactly 2.0. The next check asks the same of
    // vx-api, which the same package provides at 0.5, and must fail, so the two names may not be
    // mixed up although the dot matches a hyphen in a pattern.
    EXPECT_EQ(collector->_get_software("vx.api", ">=", parse_version("2.0")), "vxapi-0.5-1.noarch");
    EXPECT_EQ(collector->_get_software("vx-api", ">=", parse_version("2.0")), "");
    EXPECT_EQ(collector->_get_software_provide_require_version("vxapi-0.5-1.noarch", "vx.api"),
              (ParsedVersion{{}, {"2"}, {}}));
    // A trailing zero part is dropped, so 2.0 becomes {"2"}. The release is split at dots and also
    // between letters and digits: 3.el7 becomes {"3", "el", "7"}.
    EXPECT_EQ(collector->_get_software_version("vxdemo-2.0-3.el7.x86_64"),
              (ParsedVersion{{}, {"2"}, {"3", "el", "7"}}));
}

TEST(ProvidesSearch, VersionsDecideAmongTheProviders) {
    TempDir out;
    auto collector = std::make_unique<CompactCollect>("", testing::locations_under(out));
    // Filled by hand in place of the step that gathers the provides, with the older provider
    // first, since the order of the entries matters below.
    collector->pkgfile_offers["libfoo"] = {{"foo-1.0-1.x86_64", parse_version("1.0-1")},
                                           {"foo-2.0-1.x86_64", parse_version("2.0-1")}};
    // Without a condition the first entry wins, even though a newer provider follows.
    EXPECT_EQ(collector->_search_require_by_provide("libfoo"), "foo-1.0-1.x86_64");
    // 1.0-1 is below 1.5 and is passed over, so the search goes on to 2.0-1 instead of stopping at
    // the first entry.
    EXPECT_EQ(collector->_search_require_by_provide("libfoo >= 1.5"), "foo-2.0-1.x86_64");
    EXPECT_EQ(collector->_search_require_by_provide("libfoo < 1.5"), "foo-1.0-1.x86_64");
    EXPECT_EQ(collector->_search_require_by_provide("libfoo > 3"), "");
    EXPECT_EQ(collector->_search_require_by_provide("libfoo != 1.0-1"), "");
    EXPECT_EQ(collector->_search_require_by_provide("libbar"), "");
    // An answer in the cache is taken as it is, the empty one included.
    collector->gather_safekeep_record.add_rpm_require_map_pkg_name("libfoo > 3", "cached-1-1.noarch");
    // The search for this requirement came back empty above, so the name can only come from the
    // cache.
    EXPECT_EQ(collector->_collect_rpm_require("libfoo > 3"), "cached-1-1.noarch");
    collector->gather_safekeep_record.add_rpm_require_map_pkg_name("libfoo", "");
    // The opposite case: a search would give foo-1.0-1, but the recorded empty answer stands and
    // no new search is made.
    EXPECT_EQ(collector->_collect_rpm_require("libfoo"), "");
    // The second Version line, after the release, must not replace the first one.
    EXPECT_EQ(SoftwareCollect::version_of_info("Name        : x\nEpoch       : 3\nVersion     : 1.2\n"
                                               "Release     : 4.el7\nVersion: ignored\n"),
              (ParsedVersion{{"3"}, {"1", "2"}, {"4", "el", "7"}}));
    // Without a Release line the result is wholly empty, even though a version was read.
    EXPECT_EQ(SoftwareCollect::version_of_info("Name        : x\nVersion     : 1.2"), (ParsedVersion{}));
}

TEST_F(SampleHostTest, SolverFileAndDatabaseCopy) {
    auto collector = std::make_unique<UpgradeCheckCollect>(testing::locations_under(out), host);
    LogCapture log;
    collector->_collect_current_solv();
    const std::string task = collector->output_path;
    EXPECT_EQ(mode_of(task + "/current.solv"), 0640);
    EXPECT_EQ(mode_of(task + "/base_info.json"), 0640);
    EXPECT_EQ(mode_of(task + "/rpm"), 0750);
    EXPECT_EQ(mode_of(task + "/rpm/rpmdb.sqlite"), 0640);
    const auto dumped = testing::run({"dumpsolv", task + "/current.solv"});
    // The newline at the end of the pattern keeps a longer name that merely begins with vxdemo
    // from matching.
    EXPECT_NE(dumped.out.find("solvable:name: vxdemo\n"), std::string::npos);
    EXPECT_EQ(log.messages("INFO"), (Lines{"collect solv results ...", "collect rpm data ..."}));

    // A database folder that is a link to its real place is copied as a folder (the rebuild,
    // which would put a folder in the link's place, left out).
    stdfs::rename(root + "/var/lib/rpm", root + "/sysimage-rpm");
    // A relative target is resolved from the directory holding the link: two levels up from
    // var/lib is the root, where sysimage-rpm now lies.
    stdfs::create_directory_symlink("../../sysimage-rpm", root + "/var/lib/rpm");
    SoftwareHost linked_host = host;
    // Exits with zero and touches nothing, so the rebuild step passes and the link is still there
    // when the copy is made.
    linked_host.rpm = {"/bin/true"};
    auto linked = std::make_unique<UpgradeCheckCollect>(testing::locations_under(out), linked_host);
    linked->_collect_current_solv();
    EXPECT_FALSE(stdfs::is_symlink(linked->output_path + "/rpm"));
    EXPECT_EQ(mode_of(linked->output_path + "/rpm/rpmdb.sqlite"), 0640);
}

TEST_F(SampleHostTest, FailuresOfTheSolverFileStep) {
    // The message of the failure, made from the task directory of the collector.
    auto failure_of = [&](const SoftwareHost& with, const std::function<std::string(const std::string&)>& message) {
        auto collector = std::make_unique<UpgradeCheckCollect>(testing::locations_under(out), with);
        try {
            collector->_collect_current_solv();
            // Without this a run that throws nothing would pass unnoticed. It records a failure
            // and does not throw, so the handler below is not entered.
            ADD_FAILURE() << "no error for " << message(collector->output_path);
        } catch (const common::BaseCustomException& e) {
            EXPECT_EQ(e.message(), message(collector->output_path));
        }
    };
    LogCapture log;
    SoftwareHost failing_rebuild = host;
    // The rebuild is the first step that can fail; the cases after it break one later part each
    // and leave the others working.
    failing_rebuild.rpm = {"/bin/false"};
    failure_of(failing_rebuild, [](const std::string&) { return "rebuild rpm database failed"; });

    SoftwareHost no_tool = host;
    no_tool.rpmdb2solv = {tmp.file("bin/rpmdb2solv")};
    failure_of(no_tool, [&](const std::string&) { return "file " + tmp.file("bin/rpmdb2solv") + " not exists"; });

    // A zero exit status without a solver file is no success, nor is a failing tool.
    for (const std::string tool : {"/bin/true", "/bin/false"}) {
        SoftwareHost bad_tool = host;
        // The whole command is replaced, the -r option included, so the expected message holds
        // only the tool and the words the step adds itself.
        bad_tool.rpmdb2solv = {tool};
        failure_of(bad_tool, [&](const std::string& task) {
            return "can not collect solv results: " + tool + " -o " + task + "/current.solv -C";
        });
    }

    SoftwareHost no_database = host;
    // Only the directory to copy is changed. rpm and the solver tool still reach the sample, so
    // the rebuild and the solver file succeed and the copy is the step that fails.
    no_database.rpmdb_dir = tmp.file("no/rpm");
    failure_of(no_database, [&](const std::string&) { return "copy rpm database " + tmp.file("no/rpm") + " failed"; });
    const Lines errors = log.messages("ERROR");
    ASSERT_FALSE(errors.empty());
    // The log gathers the errors of all the cases, so the last entry belongs to the copy.
    EXPECT_NE(errors.back().find("No such file or directory"), std::string::npos) << errors.back();
}

}  // namespace
}  // namespace vx::collect
