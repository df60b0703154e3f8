// Removal decisions on hand-made records: the kernel conflict test, a target
// package that conflicts with an installed package, and the requires that the
// residual packages keep after the upgrade (one table row per case).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "uplift_probe/check/check_test_support.hpp"
#include "uplift_probe/check/software_check.hpp"

namespace vx::probe::check {
namespace {

namespace json = base::json;
using probe::testing::LogCapture;
using testing::TempDir;

// Compares whole lines, so the count and the names in a summary must match exactly, including a
// trailing space.
bool contains_line(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// Fills the check's maps by hand and calls single steps of it directly. source() records an
// installed package and target() a new package file; the plan and the package sets that earlier
// steps would leave are set in the cases themselves.
class RemovalDecisions : public ::testing::Test {
  protected:
    void SetUp() override { check_ = std::make_unique<SoftwareCheck>(testing::options(dir_)); }

    // Returns the record inside the map, so that a case can go on adding requires, provides or
    // conflicts to it.
    SoftwareCollectData& source(const std::string& name, const std::string& short_name = "") {
        // The default short name ends at the first hyphen: "kernel-3.10-1.x86_64" gives "kernel",
        // but "legacy-monitor-1.3-1.x86_64" would give "legacy". Where the short name matters and
        // has a hyphen, it must be passed.
        const std::string shown = short_name.empty() ? name.substr(0, name.find('-')) : short_name;
        check_->src_collect_results.insert_or_assign(name, testing::source_record(name, json::Value{{"Name", shown}}));
        return check_->src_collect_results.at(name);
    }
    // Both lists are JSON text. `offers` holds pairs of a name and a version object, as offer()
    // writes them.
    SoftwareCollectData& target(const std::string& file, const char* offers, const char* conflicts = "[]") {
        SoftwareCollectData record(file);
        record.get("pkgfile_offers") = json::loads(offers);
        record.get("rpm_conflicts") = json::loads(conflicts);
        check_->dest_package_info.insert_or_assign(file, std::move(record));
        // The local record has been moved from, so the reference must come from the map.
        return check_->dest_package_info.at(file);
    }

    // Declared before the check, so the folder is still there while the check is destroyed.
    TempDir dir_;
    std::unique_ptr<SoftwareCheck> check_;
};

// A version is three lists of parts, and three empty lists mean no version. Version 1.5 is written
// as ["1", "5"].
constexpr const char* kNoVersion = R"({"epoch": [], "version": [], "release": []})";

std::string offer(const std::string& name, const std::string& version_json = kNoVersion) {
    return "[\"" + name + "\", " + version_json + "]";
}

// Each pair of a kernel package and a planned target gives one text with all its conflicts, and
// that text is recorded once for each source the target replaces: 2 kernel packages times 2
// sources make 4 entries.
TEST_F(RemovalDecisions, KernelConflictsWithTwoProvidesOfATargetOfTwoSources) {
    // The target provides libold = 1.5, which is below 2 and so meets the first conflict. The
    // second names no version and is met by the plain oldfs.
    source("kernel-3.10-1.x86_64").add_rpm_conflicts({"libold < 2", "oldfs"});
    source("kernel-tools-3.10-1.x86_64").add_rpm_conflicts({"oldfs"});
    // Not examined: its name does not begin with "kernel".
    source("monitor-1.0-1.x86_64").add_rpm_conflicts({"libold"});
    // The joined string is a temporary that lives until the call ends; that is enough, as target()
    // parses the text before it returns.
    target("new-2-1.x86_64.rpm", ("[" + offer("libold", R"({"epoch": [], "version": ["1", "5"], "release": []})") +
                                  ", " + offer("oldfs") + "]")
                                     .c_str());
    // No source is mapped to this file and nothing conflicts with its provide, so it must not show
    // up in the results.
    target("other-1-1.x86_64.rpm", ("[" + offer("unrelated") + "]").c_str());
    check_->check_result.add_src_to_dest_pkg("a-1-1.x86_64", "new-2-1.x86_64.rpm");
    check_->check_result.add_src_to_dest_pkg("b-1-1.x86_64", "new-2-1.x86_64.rpm");
    LogCapture log;
    // The returned set names each source once, although each of them gets two error entries.
    EXPECT_EQ(check_->_check_pre_conflict(), (std::set<std::string>{"a-1-1.x86_64", "b-1-1.x86_64"}));
    // Every conflict in the text ends with a space, the last one too, so the expected strings keep
    // it.
    const std::string kernel_details =
        "new-2-1.x86_64.rpm provide: libold = 1.5, kernel-3.10-1.x86_64 conflict: "
        "libold < 2 new-2-1.x86_64.rpm provide: oldfs, kernel-3.10-1.x86_64 "
        "conflict: oldfs ";
    const std::string tools_details = "new-2-1.x86_64.rpm provide: oldfs, kernel-tools-3.10-1.x86_64 conflict: oldfs ";
    const auto& errors = check_->check_result.error_information();
    ASSERT_EQ(errors.size(), 4u);
    // The order counts: first both sources for kernel, then both for kernel-tools.
    const std::vector<std::pair<std::string, std::string>> want{{"a-1-1.x86_64", kernel_details},
                                                                {"b-1-1.x86_64", kernel_details},
                                                                {"a-1-1.x86_64", tools_details},
                                                                {"b-1-1.x86_64", tools_details}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(errors[i].src_pkg(), want[i].first) << i;
        EXPECT_EQ(errors[i].dest_pkg(), "new-2-1.x86_64.rpm") << i;
        EXPECT_EQ(errors[i].conflict_details(), want[i].second) << i;
        EXPECT_EQ(errors[i].conflict_type(), "provide_conflict_conflict") << i;
        EXPECT_EQ(errors[i].level(), CheckResultData::LOW) << i;
    }
    EXPECT_TRUE(
        contains_line(log.messages("INFO"), "conflict provide conflict packages: 2, a-1-1.x86_64,b-1-1.x86_64"));
}

// A conflict meets a provide of the same last path component: /usr/sbin/oldfsck and /sbin/oldfsck.
TEST_F(RemovalDecisions, KernelConflictMeetsAProvideOfTheSameFileName) {
    source("kernel-3.10-1.x86_64").add_rpm_conflicts({"/usr/sbin/oldfsck"});
    target("fsck-2-1.x86_64.rpm", ("[" + offer("unrelated") + ", " + offer("/sbin/oldfsck") + "]").c_str());
    // "/sbin/fsck" shares only the ending of "oldfsck". The last component has to be equal as a
    // whole, so b-1-1 is not reported.
    target("other-1-1.x86_64.rpm", ("[" + offer("/sbin/fsck") + "]").c_str());
    check_->check_result.add_src_to_dest_pkg("a-1-1.x86_64", "fsck-2-1.x86_64.rpm");
    check_->check_result.add_src_to_dest_pkg("b-1-1.x86_64", "other-1-1.x86_64.rpm");
    EXPECT_EQ(check_->_check_pre_conflict(), (std::set<std::string>{"a-1-1.x86_64"}));
    const auto& errors = check_->check_result.error_information();
    ASSERT_EQ(errors.size(), 1u);
    // The provide and the conflict are each shown with their own full path, not with the file name
    // they share.
    EXPECT_EQ(errors[0].conflict_details(),
              "fsck-2-1.x86_64.rpm provide: /sbin/oldfsck, kernel-3.10-1.x86_64 conflict: /usr/sbin/oldfsck ");
}

// The target does provide the libold that monitor conflicts with, yet this step looks at the
// conflicts of kernel packages alone.
TEST_F(RemovalDecisions, NoKernelPackageNoConflictEntry) {
    source("monitor-1.0-1.x86_64").add_rpm_conflicts({"libold"});
    target("new-2-1.x86_64.rpm", ("[" + offer("libold") + "]").c_str());
    check_->check_result.add_src_to_dest_pkg("a-1-1.x86_64", "new-2-1.x86_64.rpm");
    LogCapture log;
    EXPECT_TRUE(check_->_check_pre_conflict().empty());
    EXPECT_TRUE(check_->check_result.error_information().empty());
    // With no names to list, the line still ends with the comma and the space.
    EXPECT_TRUE(contains_line(log.messages("INFO"), "conflict provide conflict packages: 0, "));
}

// The target of a business package conflicts with an installed package that
// nothing replaces. The solver settles that conflict by erasing the installed
// package (it lists it among the packages that nothing replaces, not as a
// problem), and dnf, run with --allowerasing, removes it within the upgrade
// transaction; the check neither records an error for it nor removes it
// before the upgrade, and the business package is no protected conflict.
TEST_F(RemovalDecisions, TargetConflictingWithAnInstalledPackageLeavesItForAfterTheUpgrade) {
    source("acme-server-3.1-2.x86_64", "acme-server");
    source("legacy-monitor-1.3-1.x86_64", "legacy-monitor").add_pkgfile_offers({"legacy-monitor = 1.3-1"});
    // The conflict entry carries an empty version, so it is not limited to certain versions of
    // legacy-monitor.
    target("acme-server-4.0-1.x86_64.rpm", ("[" + offer("acme-server") + "]").c_str(),
           R"([["legacy-monitor", "", {"epoch": [], "version": [], "release": []}]])");
    check_->check_result.add_src_to_dest_pkg("acme-server-3.1-2.x86_64", "acme-server-4.0-1.x86_64.rpm");
    check_->business_packages = {"acme-server-3.1-2.x86_64"};
    check_->src_residual_pkg = {"legacy-monitor-1.3-1.x86_64"};
    // Kept to show that the step leaves the overall result as it was, whatever value it starts
    // with other than "failed".
    const std::string before = check_->check_result.summary().result();
    check_->_check_business_software();
    EXPECT_EQ(check_->check_result.summary().result(), before);
    EXPECT_NE(before, "failed");
    EXPECT_TRUE(check_->check_result.error_information().empty());
    EXPECT_EQ(check_->check_result.src_pre_delete_pkg(), json::Value::array());
    EXPECT_EQ(check_->check_result.src_post_delete_pkg(), json::loads(R"(["legacy-monitor-1.3-1.x86_64"])"));
    // The reasons come from a separate step, called after the business step has filled the lists
    // of packages to delete.
    check_->_add_delete_pkg_reason();
    EXPECT_EQ(check_->check_result.src_delete_pkg_reason(),
              json::loads(R"({"legacy-monitor-1.3-1.x86_64": "clear environment, not found update pkg"})"));
}

// Three removals from three origins meet the extra installs. Where an extra install has the same
// package name, the pair becomes an ordinary replacement in the plan; the release may differ, as
// with sg3_utils-libs, or be the same, as with os-prober.
TEST_F(RemovalDecisions, PackageThePlanInstallsIsReplacedNotRemovedFirst) {
    // sg3_utils-libs is removed before the upgrade by configuration and os-prober by the
    // solver, while the plan installs a newer sg3_utils-libs and os-prober's own build as extra
    // installs (other targets require them); lvm2 has no such install.
    source("sg3_utils-libs-1.47-6.el9.x86_64", "sg3_utils-libs");
    source("os-prober-1.77-9.el9.x86_64", "os-prober");
    source("lvm2-2.03-1.el9.x86_64", "lvm2");
    for (const char* file : {"sg3_utils-libs-1.47-6.el9.1.x86_64.rpm", "os-prober-1.77-9.el9.x86_64.rpm",
                             "freetype-2.10.4-6.el9.x86_64.rpm"}) {
        // The targets offer nothing, so the pairing with the installed packages cannot come from
        // provides.
        target(file, "[]");
        check_->check_result.add_dest_extra_install_pkg(file);
    }
    // The configured removal has left three marks: an error entry, a reason and a place in the
    // pre-delete list. All three must be gone once the package counts as replaced.
    check_->check_result.add_error_information({"sg3_utils-libs-1.47-6.el9.x86_64", "", "config pre delete package",
                                                std::string(CheckResultData::REQUIRE_CONFLICT),
                                                CheckResultData::MEDIUM});
    check_->check_result.add_delete_pkg_reason("sg3_utils-libs-1.47-6.el9.x86_64", "config pre delete package");
    check_->check_result.add_src_pre_delete_pkg(json::loads(R"(["sg3_utils-libs-1.47-6.el9.x86_64"])"));
    check_->src_pre_delete_pkg = {"lvm2-2.03-1.el9.x86_64"};
    check_->libsolv_pre_delete_packages = {"os-prober-1.77-9.el9.x86_64"};
    LogCapture log;
    check_->_check_business_software();
    check_->_add_delete_pkg_reason();

    EXPECT_EQ(check_->check_result.src_pre_delete_pkg(), json::loads(R"(["lvm2-2.03-1.el9.x86_64"])"));
    // freetype has no installed counterpart here, so it stays an extra install; the other two have
    // moved into the plan.
    EXPECT_EQ(check_->check_result.dest_extra_install_pkg(), json::loads(R"(["freetype-2.10.4-6.el9.x86_64.rpm"])"));
    // The target side of an entry is a JSON list even when it holds a single file.
    std::vector<std::pair<std::string, json::Value>> mapped;
    for (const auto& entry : check_->check_result.src_to_dest_pkg())
        mapped.emplace_back(entry.src_pkg(), entry.dest_pkg());
    EXPECT_EQ(mapped,
              (std::vector<std::pair<std::string, json::Value>>{
                  {"sg3_utils-libs-1.47-6.el9.x86_64", json::loads(R"(["sg3_utils-libs-1.47-6.el9.1.x86_64.rpm"])")},
                  {"os-prober-1.77-9.el9.x86_64", json::loads(R"(["os-prober-1.77-9.el9.x86_64.rpm"])")}}));
    EXPECT_TRUE(check_->check_result.error_information().empty());
    // The configured reason of sg3_utils-libs is dropped with its removal, and os-prober gets
    // none.
    EXPECT_EQ(check_->check_result.src_delete_pkg_reason(), json::loads(R"({"lvm2-2.03-1.el9.x86_64": "pre delete"})"));
    EXPECT_TRUE(contains_line(log.messages("INFO"),
                              "skip pre delete sg3_utils-libs-1.47-6.el9.x86_64 due to extra install "
                              "sg3_utils-libs-1.47-6.el9.1.x86_64.rpm"));
}

// One case of the residual-require test: how the check is set up, which
// packages dnf then removes and the missing-require records (package, details).
struct ResidualCase {
    // Becomes part of the test name, so it must be unique and made of letters and digits.
    const char* name;
    // Runs on a newly built check, before the step under test.
    std::function<void(SoftwareCheck&)> setup;
    std::set<std::string> dnf_removed;
    // One pair for each package with something missing; several missing requires share its details
    // text.
    std::vector<std::pair<std::string, std::string>> missing;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ResidualCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const ResidualCase& row, std::ostream* os) {
    *os << row.name;
}

// Does the work of the fixture's source() for a check passed in, as the setup functions of the
// table have no fixture.
SoftwareCollectData& add_source(SoftwareCheck& check, const std::string& name, const std::string& short_name = "") {
    const std::string shown = short_name.empty() ? name.substr(0, name.find('-')) : short_name;
    check.src_collect_results.insert_or_assign(name, testing::source_record(name, json::Value{{"Name", shown}}));
    return check.src_collect_results.at(name);
}

// The table is built on the first call, so its use in the instantiation below does not depend on
// the order in which static objects are set up.
const std::vector<ResidualCase>& residual_cases() {
    static const std::vector<ResidualCase> cases{
        {"NothingExamined",
         [](SoftwareCheck& c) {
             // libgone is provided by nothing, but a reserved package is left out of the
             // examination, so nothing is reported.
             add_source(c, "kept-1-1.x86_64").add_rpm_requires("libgone", "gone-1-1.x86_64");
             c.src_residual_pkg = {"kept-1-1.x86_64"};
             c.src_reserved_pkg = {"kept-1-1.x86_64"};
         },
         {},
         {}},
        {"ReservedButRemovedBySolverIsExamined",
         [](SoftwareCheck& c) {
             add_source(c, "kept-1-1.x86_64").add_rpm_requires("libgone", "gone-1-1.x86_64");
             c.src_residual_pkg = {"kept-1-1.x86_64"};
             c.src_reserved_pkg = {"kept-1-1.x86_64"};
             // The solver's removal outweighs the reservation: the same package as in the row
             // above is now examined and its missing require recorded.
             c.libsolv_pre_delete_packages = {"kept-1-1.x86_64"};
         },
         {"kept-1-1.x86_64"},
         {{"kept-1-1.x86_64", "gone-1-1.x86_64: libgone"}}},
        {"SolverPreDeleteWithoutResidualIsExamined",
         [](SoftwareCheck& c) {
             add_source(c, "solo-1-1.x86_64").add_rpm_requires("libgone", "gone-1-1.x86_64");
             // The solver's list is enough to have a package examined, even with no residual
             // packages at all.
             c.libsolv_pre_delete_packages = {"solo-1-1.x86_64"};
         },
         {"solo-1-1.x86_64"},
         {{"solo-1-1.x86_64", "gone-1-1.x86_64: libgone"}}},
        {"MetByAnotherExaminedPackageOrItself",
         [](SoftwareCheck& c) {
             SoftwareCollectData& a = add_source(c, "a-1-1.x86_64");
             a.add_rpm_requires("libb.so.1()(64bit)", "b-1-1.x86_64");
             // A package may meet its own require: it offers a-data = 2, which satisfies >= 1.
             a.add_rpm_requires("a-data >= 1", "a-1-1.x86_64");
             a.add_pkgfile_offers({"a-data = 2"});
             add_source(c, "b-1-1.x86_64").add_pkgfile_offers({"libb.so.1()(64bit)"});
             c.src_residual_pkg = {"a-1-1.x86_64", "b-1-1.x86_64"};
         },
         {},
         {}},
        {"VersionOfAnotherExaminedPackageTooLow",
         [](SoftwareCheck& c) {
             // The name is found but 2 is below 3, so the require counts as missing. b itself
             // requires nothing and stays.
             add_source(c, "a-1-1.x86_64").add_rpm_requires("b-api >= 3", "b-1-1.x86_64");
             add_source(c, "b-1-1.x86_64").add_pkgfile_offers({"b-api = 2"});
             c.src_residual_pkg = {"a-1-1.x86_64", "b-1-1.x86_64"};
         },
         {"a-1-1.x86_64"},
         {{"a-1-1.x86_64", "b-1-1.x86_64: b-api >= 3"}}},
        {"FileOfATargetOrOfAnExaminedPackage",
         [](SoftwareCheck& c) {
             // The two paths are met in different ways: newtool by the file list of a target
             // record, plugin by the files of another examined package.
             SoftwareCollectData& a = add_source(c, "a-1-1.x86_64");
             a.add_rpm_requires("/usr/bin/newtool", "tool-1-1.x86_64");
             a.add_rpm_requires("/usr/lib/b/plugin", "b-1-1.x86_64");
             SoftwareCollectData& b = add_source(c, "b-1-1.x86_64");
             b.add_files({"/usr/lib/b/plugin"});
             SoftwareCollectData tool("tool-2-1.x86_64.rpm");
             tool.get("files") = json::loads(R"(["/usr/bin/newtool"])");
             c.dest_package_info.insert_or_assign("tool-2-1.x86_64.rpm", std::move(tool));
             c.src_residual_pkg = {"a-1-1.x86_64", "b-1-1.x86_64"};
         },
         {},
         {}},
        {"FileOnlyInTheChecksFileTrie",
         [](SoftwareCheck& c) {
             add_source(c, "a-1-1.x86_64").add_rpm_requires("/usr/bin/keptfile", "kept-1-1.x86_64");
             // No record lists this file; the entry in the trie must be enough on its own.
             c.files.add("/usr/bin/keptfile");
             c.src_residual_pkg = {"a-1-1.x86_64"};
         },
         {},
         {}},
        {"PrefixOfAFileIsNoFile",
         [](SoftwareCheck& c) {
             add_source(c, "a-1-1.x86_64").add_rpm_requires("/usr/bin/tool", "tool-1-1.x86_64");
             // "/usr/bin/tool" is only the beginning of this entry. A lookup that accepted
             // prefixes would wrongly take the require as met.
             c.files.add("/usr/bin/tool2");
             c.src_residual_pkg = {"a-1-1.x86_64"};
         },
         {"a-1-1.x86_64"},
         {{"a-1-1.x86_64", "tool-1-1.x86_64: /usr/bin/tool"}}},
        {"ProvidedBySwapPackagesIsIgnored",
         [](SoftwareCheck& c) {
             SoftwareCollectData& a = add_source(c, "a-1-1.x86_64");
             a.add_rpm_requires("redhat-release >= 7", "centos-release-7-9.x86_64");
             a.add_rpm_requires("system-logos", "centos-logos-70-4.noarch");
             // The short name is passed because the default would be "centos". It is by the record
             // of the installed provider that the two requires are recognised as ones to ignore.
             add_source(c, "centos-release-7-9.x86_64", "centos-release");
             add_source(c, "centos-logos-70-4.noarch", "centos-logos");
             c.src_residual_pkg = {"a-1-1.x86_64"};
         },
         {},
         {}},
        {"ProviderWithoutRecordIsNoSwapPackage",
         [](SoftwareCheck& c) {
             // The provider is named as in the row above but has no record, so the require is not
             // ignored and counts as missing.
             add_source(c, "a-1-1.x86_64").add_rpm_requires("redhat-release", "centos-release-7-9.x86_64");
             c.src_residual_pkg = {"a-1-1.x86_64"};
         },
         {"a-1-1.x86_64"},
         {{"a-1-1.x86_64", "centos-release-7-9.x86_64: redhat-release"}}},
        {"TwoMissingRequiresOneRecord",
         [](SoftwareCheck& c) {
             SoftwareCollectData& a = add_source(c, "a-1-1.x86_64");
             a.add_rpm_requires("libx", "x-1-1.x86_64");
             a.add_rpm_requires("liby", "y-1-1.x86_64");
             c.src_residual_pkg = {"a-1-1.x86_64"};
         },
         {"a-1-1.x86_64"},
         {{"a-1-1.x86_64", "x-1-1.x86_64: libx, y-1-1.x86_64: liby"}}},
        {"LowVersionPackageIsNotExamined",
         [](SoftwareCheck& c) {
             add_source(c, "low-3-1.x86_64").add_rpm_requires("libgone", "gone-1-1.x86_64");
             c.src_residual_pkg = {"low-3-1.x86_64"};
             // Pairs of an installed package and its older target, here 3 against 2. A package
             // listed here is not examined, although it is residual and lacks libgone.
             c.check_result.dest_low_version_pkg() = json::loads(R"([["low-3-1.x86_64", "low-2-1.x86_64.rpm"]])");
         },
         {},
         {}},
        {"ExaminedWithoutRecordIsPassedOver",
         [](SoftwareCheck& c) { c.src_residual_pkg = {"ghost-1-1.x86_64"}; },
         {},
         {}},
    };
    return cases;
}

// Carries the parameter only; the test body builds a new check for each row, so rows share no
// state.
class ResidualRequire : public ::testing::TestWithParam<ResidualCase> {};

TEST_P(ResidualRequire, Case) {
    const ResidualCase& row = GetParam();
    TempDir dir;
    SoftwareCheck check(testing::options(dir));
    // A target provide that the working copy must not disturb.
    check.provides["libtarget"].push_back({VersionMap{}, "t-1-1.x86_64.rpm"});
    // Setup comes before the log capture, so the captured lines are those of the step alone.
    row.setup(check);
    LogCapture log;
    check._check_residual_require();
    EXPECT_EQ(check.dnf_remove_packages, row.dnf_removed);
    // Gathers every error entry in order, so an unexpected extra record fails the comparison as
    // well as a lacking one.
    std::vector<std::pair<std::string, std::string>> missing;
    for (const auto& entry : check.check_result.error_information()) {
        EXPECT_EQ(entry.conflict_type(), "require_missing");
        missing.emplace_back(entry.src_pkg(), entry.conflict_details());
    }
    EXPECT_EQ(missing, row.missing);
    // The examined packages' own provides, such as b-api in one row, are used for the lookup but
    // must not stay in the check's map.
    ASSERT_EQ(check.provides.size(), 1u);
    ASSERT_EQ(check.provides.at("libtarget").size(), 1u);
    EXPECT_EQ(check.provides.at("libtarget")[0].pkg_name, "t-1-1.x86_64.rpm");
    // Rebuilds the list as it is logged, with commas and no spaces between names. A row with no
    // removals expects "dnf remove packages: 0, " with the space at the end.
    std::string names;
    for (const std::string& name : row.dnf_removed)
        names += (names.empty() ? "" : ",") + name;
    EXPECT_TRUE(contains_line(log.messages("INFO"),
                              "dnf remove packages: " + std::to_string(row.dnf_removed.size()) + ", " + names));
}

// Names each test after its row instead of its index, so a failure points to the row directly.
INSTANTIATE_TEST_SUITE_P(Cases, ResidualRequire, ::testing::ValuesIn(residual_cases()),
                         [](const ::testing::TestParamInfo<ResidualCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vx::probe::check
