/*
 * Runs the integrity check against a check result in a temporary folder and a shell script that
 * plays the package lister, then compares result lists, report file, log lines or error text.
 * Apart from the short-name table, the tests build a Host and take a check from it; most call
 * run(), while some call _init_parameter() alone or with _save_result() to look between the steps.
 * The comparisons share marks on the old and installed packages they have judged, so their order
 * (reserved, upgrade, extra installs, deletions, the rest) decides which list reports a package.
 * The table cases therefore compare all four lists together.
 */
#include "uplift_probe/integrity/upgrade_integrity_check.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "common/exception.hpp"
#include "support/files.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"

namespace vx::probe::integrity {
namespace {

namespace json = base::json;
namespace stdfs = std::filesystem;
using common::BaseCustomException;
using testing::mode_of;
using testing::read_text;
using testing::TempDir;
using testing::write_text;
using Items = std::vector<CompareItem>;

// A check result and an installed list in a temporary folder; the installed packages are
// what a stand-in for rpm prints (one name a line), and every listing leaves a mark.
struct Host {
    TempDir tmp;
    // The "job-1" in this name has no say in the job id: a test that puts "j.2_x" in the summary
    // finds its report under that id while this path stays the same.
    stdfs::path result_file() const { return tmp / "check_result-job-1.json"; }
    stdfs::path out() const { return tmp / "out"; }
    stdfs::path listed_mark() const { return tmp / "rpm-ran"; }

    // `check_result` without "summary" gets the job id "job-1".
    Host(json::Value check_result, const std::vector<std::string>& installed) {
        // A document such as [] must reach the check unchanged, hence the object test first. One
        // that brings its own "summary", even null or without a job id, is kept as well, which the
        // job id faults depend on.
        if (check_result.is_object() && !check_result.contains("summary"))
            check_result["summary"] = json::Value{{"job_id", "job-1"}};
        write_text(result_file(), json::dumps(check_result));
        // An empty vector gives an empty file, which the check refuses as listing no package. A
        // test that expects a successful run with the default script must therefore install at
        // least one package, if only an unrelated one like "x-1-1".
        std::string listing;
        for (const std::string& name : installed)
            listing += name + "\n";
        write_text(tmp / "installed", listing);
    }

    // With sh -c the word after the script becomes $0, so "rpm" only fills that place, the
    // installed list is $1 and the mark is $2. A script passed in by a test gets the same
    // arguments but leaves the mark only if it writes to "$2" itself, so checking listed_mark()
    // means something with the default script or with one that does so.
    UpgradeIntegrityCheck::Options options(const std::string& rpm_script = {}) const {
        UpgradeIntegrityCheck::Options options;
        options.output_dir = out().string();
        // "-qa" arrives as $3.
        const std::string script =
            rpm_script.empty() ? "[ \"$3\" = -qa ] || exit 9; : > \"$2\"; cat -- \"$1\"" : rpm_script;
        options.rpm_argv_prefix = {"sh", "-c", script, "rpm", (tmp / "installed").string(), listed_mark().string()};
        return options;
    }
    UpgradeIntegrityCheck check(const std::string& rpm_script = {}) const {
        return UpgradeIntegrityCheck(result_file().string(), options(rpm_script));
    }
    // The job id appears twice, as the folder and in the file name: "job-1" gives
    // out/job-1/integrity_check_result-job-1.json.
    stdfs::path report(const std::string& job = "job-1") const {
        return out() / job / ("integrity_check_result-" + job + ".json");
    }
};

json::Value doc(const char* text) {
    return json::loads(text);
}

// ---- full and short names

TEST(UpgradeIntegrityCheck, ShortNameDropsTheLastTwoPieces) {
    const std::pair<const char*, const char*> cases[] = {
        {"bash-5.1.8-6.x86_64", "bash"},
        {"glibc-common-2.34-60.x86_64", "glibc-common"},
        {"foo-1", ""},
        {"foo", ""},
        {"", ""},
        {"a-b-c", "a"},
        {"perl-Foo-1:2.0-1.noarch", "perl-Foo"},
    };
    for (const auto& [full, short_name] : cases)
        EXPECT_EQ(UpgradeIntegrityCheck::short_name(full), short_name) << full;
}

// ---- inputs

TEST(UpgradeIntegrityCheck, InputsFromTheCheckResultAndTheInstalledList) {
    // Each list carries one irregular entry or more: outer spaces, an ".rpm" ending, a null, an
    // empty or an absent field, or a name repeated across lists. The expectations below show which
    // of these are cleaned up, dropped or kept.
    const Host host(doc(R"({
        "src_reserve_pkg": ["keep-1.0-1.x86_64"],
        "src_pre_delete_pkg": ["pre-1.0-1.x86_64"],
        "src_post_delete_pkg": [" bash-5.1.8-6.x86_64 ", "pre-1.0-1.x86_64"],
        "src_swap_pkg": ["keep-1.0-1.x86_64", "same-1.0-1.x86_64"],
        "src_to_dest_pkg": [
            {"src_pkg": "same-2.0-1.x86_64", "dest_pkg": ["t1-1-1.x86_64.rpm", "t2-1-1.x86_64"]},
            {"src_pkg": "", "dest_pkg": ["t3-1-1"]}, {"src_pkg": null, "dest_pkg": ["t4-1-1"]},
            {"dest_pkg": ["t5-1-1"]}, {"src_pkg": "nodest-1-1"}],
        "dest_low_version_pkg": [["same-0.5-1.x86_64", "same-0.4-1.x86_64"], ["", "x-1-1"]],
        "error_information": [{"src_pkg": "a", "dest_pkg": "foo-1.0-1.x86_64.rpm"}, {"src_pkg": "b", "dest_pkg": ""},
                              {"src_pkg": "c"}, {"dest_pkg": null}],
        "summary": {"job_id": "job-1", "result": "success"}})"),
                    {"kernel-5.10.0-1.x86_64", "kernel-5.10.0-2.x86_64", "  tool-1-1.noarch.rpm"});
    UpgradeIntegrityCheck check = host.check();
    check._init_parameter();

    EXPECT_EQ(check.job_id, "job-1");
    EXPECT_EQ(check.check_result.summary().result(), "success");
    // The order is reserved, deleted before, deleted after, swapped, planned sources, then
    // low-version sources, with names trimmed and repeats kept. Since a later entry replaces an
    // earlier one in the map, this order also decides what "same" maps to: same-1.0, then
    // same-2.0, then same-0.5. A planned item adds its source once for each target, so
    // "nodest-1-1", with no target, does not appear.
    EXPECT_EQ(check.original,
              (std::vector<std::string>{"keep-1.0-1.x86_64", "pre-1.0-1.x86_64", "bash-5.1.8-6.x86_64",
                                        "pre-1.0-1.x86_64", "keep-1.0-1.x86_64", "same-1.0-1.x86_64",
                                        // one per target; items without a source add nothing
                                        "same-2.0-1.x86_64", "same-2.0-1.x86_64", "same-0.5-1.x86_64", ""}));
    // A later entry wins: the low-version source replaces the swapped and the planned one.
    EXPECT_EQ(check.original_system_package_map.at("same"), "same-0.5-1.x86_64");
    EXPECT_EQ(check.original_system_package_map.at("bash"), "bash-5.1.8-6.x86_64");
    EXPECT_EQ(check.original_system_package_map.at(""), "");
    // Only the first element of a pair counts here. Unlike a planned item without a source, a pair
    // with an empty source still leaves an empty name, both here and in the old package list.
    EXPECT_EQ(check.low_version_source.items(), (std::vector<std::string>{"same-0.5-1.x86_64", ""}));
    // The ".rpm" ending is dropped, and records whose target is empty, null or absent add nothing,
    // so one of four remains.
    EXPECT_EQ(check.conflict_package_target.items(), (std::vector<std::string>{"foo-1.0-1.x86_64"}));
    // As stored, each once.
    EXPECT_EQ(check.delete_packages.items(), (std::vector<std::string>{"pre-1.0-1.x86_64", " bash-5.1.8-6.x86_64 "}));
    // Items without a source are still stored, five in all; they are passed over when names are
    // collected. The last item has no "dest_pkg", which reads as no targets.
    EXPECT_EQ(check.src_to_dest_pkg.size(), 5u);
    EXPECT_TRUE(check.src_to_dest_pkg[4].dest_pkg.empty());

    // The listing is normalised like the old names: leading spaces and the ".rpm" ending go, so "
    // tool-1-1.noarch.rpm" becomes "tool-1-1.noarch".
    EXPECT_EQ(check.system_upgrade.items(),
              (std::vector<std::string>{"kernel-5.10.0-1.x86_64", "kernel-5.10.0-2.x86_64", "tool-1-1.noarch"}));
    // Both kernels stay in the list, but the map has room for one full name per short name and
    // keeps the later. A comparison that goes through the map sees only that one.
    EXPECT_EQ(check.system_upgrade_package_map.at("kernel"), "kernel-5.10.0-2.x86_64");
    EXPECT_EQ(check.system_upgrade_package_map.at("tool"), "tool-1-1.noarch");
}

// Three lists are null and the others are absent; both forms must read as empty and not as a
// fault. A value of another type is refused, as the shape faults show.
TEST(UpgradeIntegrityCheck, MissingAndNullListsReadAsEmpty) {
    const Host host(doc(R"({"src_reserve_pkg": null, "src_to_dest_pkg": null, "error_information": null,
                            "summary": {"job_id": "job-1"}})"),
                    {"only-1-1.x86_64"});
    UpgradeIntegrityCheck check = host.check();
    check._init_parameter();
    EXPECT_TRUE(check.original.empty());
    EXPECT_TRUE(check.delete_packages.empty());
    EXPECT_TRUE(check.conflict_package_target.empty());
}

// The lookup compares the target exactly as the plan spells it, so "t-2-1.x86_64.rpm" is found and
// the same name without ".rpm" is not. When two items share a target the first wins: "u-2-1" gives
// "a-1-1", not "b-1-1". An unknown target and a target whose item has no source both give an empty
// string, so the caller cannot tell them apart.
TEST(UpgradeIntegrityCheck, FindsTheSourceOfAPlannedTargetAsStored) {
    const Host host(doc(R"({"src_to_dest_pkg": [
        {"src_pkg": "a-1-1", "dest_pkg": ["t-2-1.x86_64.rpm", "u-2-1"]},
        {"src_pkg": "b-1-1", "dest_pkg": ["u-2-1"]}, {"dest_pkg": ["v-2-1"]}]})"),
                    {"x-1-1"});
    UpgradeIntegrityCheck check = host.check();
    check._init_parameter();
    EXPECT_EQ(check._find_ori_pkg_name_by_upgrade("t-2-1.x86_64.rpm"), "a-1-1");
    EXPECT_EQ(check._find_ori_pkg_name_by_upgrade("t-2-1.x86_64"), "");
    EXPECT_EQ(check._find_ori_pkg_name_by_upgrade("u-2-1"), "a-1-1");
    EXPECT_EQ(check._find_ori_pkg_name_by_upgrade("v-2-1"), "");
    EXPECT_EQ(check._find_ori_pkg_name_by_upgrade("w-2-1"), "");
}

// ---- the comparisons: one case a row, the whole report's four lists compared

struct Case {
    // Shown by SCOPED_TRACE, so a failed row can be told from the others. The rows are initialised
    // by position, so the order of these fields is part of every table below.
    const char* name;
    const char* check_result;
    std::vector<std::string> installed;
    // Each expected item reads as old package, planned target, installed package, conclusion. An
    // empty string means that side has no package in the row; the order of items within a list
    // counts too.
    Items reserved;
    Items upgrade;
    Items delete_;
    Items extra;
};

// Checks all four lists, so an unexpected row in a list the case is not about also fails. That is
// how the tables prove that a package judged by one comparison is not reported again by another.
void expect_case(const Case& c) {
    SCOPED_TRACE(c.name);
    const Host host(doc(c.check_result), c.installed);
    UpgradeIntegrityCheck check = host.check();
    check.run();
    const Compare& compare = check.integrity_check_result.compare;
    EXPECT_EQ(compare.reserved, c.reserved) << "reserved";
    EXPECT_EQ(compare.upgrade, c.upgrade) << "upgrade";
    EXPECT_EQ(compare.delete_, c.delete_) << "delete";
    EXPECT_EQ(compare.extra, c.extra) << "extra";
    // A comparison that finds differences is still a successful run, so the report must exist for
    // failing conclusions too.
    EXPECT_TRUE(stdfs::is_regular_file(host.report()));
}

// Only the same full name counts as kept: r-2.0-1 in place of r-1.0-1 gives false. The old name
// counts as judged even when the package is gone, which is why the last case has no extra row for
// r-1.0-1, only one for the unrelated x-1-1.
TEST(UpgradeIntegrityCheckComparisons, Reserved) {
    const Case cases[] = {
        {"kept under the same full name",
         R"({"src_reserve_pkg": ["r-1.0-1.x86_64"]})",
         {"r-1.0-1.x86_64"},
         {{"r-1.0-1.x86_64", "", "", true}},
         {},
         {},
         {}},
        // The other version is judged as kept too (both lists were marked), so nothing else reports it.
        {"installed in another version",
         R"({"src_reserve_pkg": ["r-1.0-1.x86_64"]})",
         {"r-2.0-1.x86_64"},
         {{"r-1.0-1.x86_64", "", "", false}},
         {},
         {},
         {}},
        {"gone",
         R"({"src_reserve_pkg": ["r-1.0-1.x86_64"]})",
         {"x-1-1.x86_64"},
         {{"r-1.0-1.x86_64", "", "", false}},
         {},
         {},
         {{"", "", "x-1-1.x86_64", false}}},
    };
    for (const Case& c : cases)
        expect_case(c);
}

// Every target of an item is judged by itself, so one source with two targets can give a true and
// a false row. A missing target gives no row when its source is also on a deletion or the reserved
// list, but the source is still marked: after the early deletion, a-1-1.el7 shows up under delete
// and not again under extra.
TEST(UpgradeIntegrityCheckComparisons, PlannedUpgrades) {
    // Low-version pairs are stricter than planned items: m-0-1.tn is reported as missing although
    // its source is to be deleted beforehand. That source then gives no delete row, because the
    // deletion comparison skips low-version sources.
    const Case cases[] = {
        {"target installed",
         R"({"src_to_dest_pkg": [{"src_pkg": "a-1-1.el7", "dest_pkg": [" a-2-1.tn.rpm"]}]})",
         {"a-2-1.tn"},
         {},
         {{"a-1-1.el7", "a-2-1.tn", "a-2-1.tn", true}},
         {},
         {}},
        {"target missing",
         R"({"src_to_dest_pkg": [{"src_pkg": "a-1-1.el7", "dest_pkg": ["a-2-1.tn", "b-2-1.tn"]}]})",
         {"a-2-1.tn"},
         {},
         {{"a-1-1.el7", "a-2-1.tn", "a-2-1.tn", true}, {"a-1-1.el7", "b-2-1.tn", "", false}},
         {},
         {}},
        {"target missing, source deleted before the upgrade",
         R"({"src_pre_delete_pkg": ["a-1-1.el7"], "src_to_dest_pkg": [{"src_pkg": "a-1-1.el7", "dest_pkg": ["a-2-1.tn"]}]})",
         {"z-1-1.tn"},
         {},
         {},
         {{"a-1-1.el7", "", "", true}},
         {{"", "", "z-1-1.tn", false}}},
        {"target missing, source also reserved",
         R"({"src_reserve_pkg": ["a-1-1.el7"], "src_to_dest_pkg": [{"src_pkg": "a-1-1.el7", "dest_pkg": ["a-2-1.tn"]}]})",
         {"a-1-1.el7"},
         {{"a-1-1.el7", "", "", true}},
         {},
         {},
         {}},
        {"items without a source yield nothing",
         R"({"src_to_dest_pkg": [{"src_pkg": "", "dest_pkg": ["a-2-1.tn"]}, {"src_pkg": null, "dest_pkg": ["b-2-1"]},
                                 {"dest_pkg": ["c-2-1"]}]})",
         {"a-2-1.tn"},
         {},
         {},
         {},
         {{"", "", "a-2-1.tn", false}}},
        // Marked as judged: its installed namesake is not reported by the last comparison.
        {"source without targets",
         R"({"src_to_dest_pkg": [{"src_pkg": "a-1-1.el7", "dest_pkg": []}], "src_swap_pkg": ["a-1-1.el7"]})",
         {"a-3-1.tn"},
         {},
         {},
         {},
         {}},
        {"low version installed and missing",
         R"({"src_pre_delete_pkg": ["m-1-1.el7"],
             "dest_low_version_pkg": [["l-2-1.el7", "l-1-1.tn.rpm"], ["m-1-1.el7", "m-0-1.tn"], ["", "n-1-1"]]})",
         {"l-1-1.tn"},
         {},
         {{"l-2-1.el7", "l-1-1.tn", "l-1-1.tn", true}, {"m-1-1.el7", "m-0-1.tn", "", false}},
         {},
         // The pair without a source left an empty old name, which nothing judged.
         {{"", "", "", true}}},
    };
    for (const Case& c : cases)
        expect_case(c);
}

// A missing extra package is a difference unless a conflict record names it as its target. Both
// sides are normalised before they are matched: " e-1-1.tn " from the list and "e-1-1.tn.rpm" from
// the record meet as "e-1-1.tn". An installed one is marked, so the last comparison does not list
// it a second time.
TEST(UpgradeIntegrityCheckComparisons, ExtraInstalls) {
    const Case cases[] = {
        {"installed",
         R"({"dest_extra_install_pkg": ["e-1-1.tn.rpm"]})",
         {"e-1-1.tn"},
         {},
         {},
         {},
         {{"", "e-1-1.tn", "e-1-1.tn", true}}},
        {"missing",
         R"({"dest_extra_install_pkg": ["e-1-1.tn"]})",
         {"x-1-1.tn"},
         {},
         {},
         {},
         {{"", "e-1-1.tn", "", false}, {"", "", "x-1-1.tn", false}}},
        {"missing, named by a conflict record",
         R"({"dest_extra_install_pkg": [" e-1-1.tn "], "error_information": [{"src_pkg": "s", "dest_pkg": "e-1-1.tn.rpm"}]})",
         {"x-1-1.tn"},
         {},
         {},
         {},
         {{"", "", "x-1-1.tn", false}}},
    };
    for (const Case& c : cases)
        expect_case(c);
}

// The conclusion is true when the package is gone. A package still installed is marked and appears
// once. One that is gone stays unmarked, so the last comparison takes it up again: with no
// installed namesake it becomes a true extra row, and with d-2-1.tn installed a false upgrade row.
// A planned source escapes this, having been marked by the upgrade comparison.
TEST(UpgradeIntegrityCheckComparisons, Deletions) {
    // The stored name is used for the test and the trimmed one for the row: " d-1-1.el7 " matches
    // no installed package, so the row says gone, while the name in it has no spaces. A name on
    // both deletion lists is judged once, as the lists are merged without repeats.
    const Case cases[] = {
        {"still installed",
         R"({"src_post_delete_pkg": ["d-1-1.el7"]})",
         {"d-1-1.el7"},
         {},
         {},
         {{"d-1-1.el7", "", "d-1-1.el7", false}},
         {}},
        // Not marked as judged: the same name is judged again among the old packages.
        {"gone",
         R"({"src_pre_delete_pkg": ["d-1-1.el7"]})",
         {"x-1-1.tn"},
         {},
         {},
         {{"d-1-1.el7", "", "", true}},
         {{"", "", "x-1-1.tn", false}, {"d-1-1.el7", "", "", true}}},
        {"gone, its short name installed",
         R"({"src_pre_delete_pkg": ["d-1-1.el7"]})",
         {"d-2-1.tn"},
         {},
         {{"d-1-1.el7", "", "d-2-1.tn", false}},
         {{"d-1-1.el7", "", "", true}},
         {}},
        {"gone, also a planned source",
         R"({"src_pre_delete_pkg": ["d-1-1.el7"], "src_to_dest_pkg": [{"src_pkg": "d-1-1.el7", "dest_pkg": ["d-2-1.tn"]}]})",
         {"x-1-1.tn"},
         {},
         {},
         {{"d-1-1.el7", "", "", true}},
         {{"", "", "x-1-1.tn", false}}},
        {"also a low-version source",
         R"({"src_post_delete_pkg": ["l-2-1.el7"], "dest_low_version_pkg": [["l-2-1.el7", "l-1-1.tn"]]})",
         {"l-1-1.tn"},
         {},
         {{"l-2-1.el7", "l-1-1.tn", "l-1-1.tn", true}},
         {},
         {}},
        // Not installed as stored; the trimmed old name then pairs with the installed one.
        {"compared as stored",
         R"({"src_post_delete_pkg": [" d-1-1.el7 "]})",
         {"d-1-1.el7"},
         {},
         {{"d-1-1.el7", "", "d-1-1.el7", false}},
         {{"d-1-1.el7", "", "", true}},
         {}},
        {"listed twice",
         R"({"src_pre_delete_pkg": ["d-1-1.el7"], "src_post_delete_pkg": ["d-1-1.el7"]})",
         {"d-1-1.el7"},
         {},
         {},
         {{"d-1-1.el7", "", "d-1-1.el7", false}},
         {}},
    };
    for (const Case& c : cases)
        expect_case(c);
}

// The last comparison runs in two passes and writes to two lists. An installed package is looked
// up by short name among the old ones: no namesake gives a false extra row, an unjudged namesake a
// false upgrade row, and a judged one no row. Old packages still unjudged are then looked up among
// the installed ones in the same way, except that no namesake gives a true extra row.
TEST(UpgradeIntegrityCheckComparisons, PackagesNoEarlierComparisonJudged) {
    // Pairing marks both sides, so k-3-1.tn finds k-1-1.el7 already taken by k-2-1.tn and adds
    // nothing. An old package without a namesake is not marked by its row, so s-1-1.el7, listed
    // twice, is reported twice.
    const Case cases[] = {
        {"installed, no old namesake", R"({})", {"n-1-1.tn"}, {}, {}, {}, {{"", "", "n-1-1.tn", false}}},
        {"installed, old namesake unjudged",
         R"({"src_swap_pkg": ["s-1-1.el7"]})",
         {"s-2-1.tn"},
         {},
         {{"s-1-1.el7", "", "s-2-1.tn", false}},
         {},
         {}},
        // Two installed namesakes: the first pairs with the old package, the second is left alone.
        {"two installed namesakes",
         R"({"src_swap_pkg": ["k-1-1.el7"]})",
         {"k-2-1.tn", "k-3-1.tn"},
         {},
         {{"k-1-1.el7", "", "k-2-1.tn", false}},
         {},
         {}},
        {"installed, old namesake already judged",
         R"({"src_to_dest_pkg": [{"src_pkg": "p-1-1.el7", "dest_pkg": ["q-1-1.tn"]}]})",
         {"q-1-1.tn", "p-2-1.tn"},
         {},
         {{"p-1-1.el7", "q-1-1.tn", "q-1-1.tn", true}},
         {},
         {}},
        {"old, no installed namesake",
         R"({"src_swap_pkg": ["s-1-1.el7", "s-1-1.el7"]})",
         {"x-1-1.tn"},
         {},
         {},
         {},
         {{"", "", "x-1-1.tn", false}, {"s-1-1.el7", "", "", true}, {"s-1-1.el7", "", "", true}}},
        {"old, installed namesake already judged",
         R"({"src_swap_pkg": ["e-1-1.el7"], "dest_extra_install_pkg": ["e-2-1.tn"]})",
         {"e-2-1.tn"},
         {},
         {},
         {},
         {{"", "e-2-1.tn", "e-2-1.tn", true}}},
        // The map holds the low-version source for "s", so the installed namesake is left to the
        // old packages; the second occurrence finds it judged by the first.
        {"old listed twice, installed namesake",
         R"({"src_swap_pkg": ["s-1-1.el7", "s-1-1.el7"], "dest_low_version_pkg": [["s-5-1.el7", "w-1-1.tn"]]})",
         {"s-2-1.tn"},
         {},
         {{"s-5-1.el7", "w-1-1.tn", "", false}, {"s-1-1.el7", "", "s-2-1.tn", false}},
         {},
         {}},
    };
    for (const Case& c : cases)
        expect_case(c);
}

TEST(UpgradeIntegrityCheckComparisons, PassBOfTheLastComparisonPairsOldWithInstalled) {
    // Pass A pairs by the installed package's short name through the old map; when that map holds
    // another full name for the short name, the old package is left to pass B.
    const Case c{"old name replaced in the map",
                 R"({"src_swap_pkg": ["v-1-1.el7"], "dest_low_version_pkg": [["v-2-1.el7", "w-1-1.tn"]]})",
                 {"v-3-1.tn"},
                 {},
                 {{"v-2-1.el7", "w-1-1.tn", "", false}, {"v-1-1.el7", "", "v-3-1.tn", false}},
                 {},
                 {}};
    // v-3-1.tn maps to v-2-1.el7 (already judged): nothing in pass A; v-1-1.el7 pairs with it in pass B.
    expect_case(c);
}

// The announced order is the one the marks rely on. A difference is a row whose conclusion is
// false, here the single extra row for n-1-1.tn. With no planned target at all, "0 of 0" must not
// raise the warning that the host was never upgraded.
TEST(UpgradeIntegrityCheck, LogsEachComparisonThenTheReport) {
    const Host host(doc(R"({})"), {"n-1-1.tn"});
    testing::LogCapture log;
    host.check().run();
    EXPECT_EQ(log.messages("INFO"),
              (std::vector<std::string>{"check reserved packages ...", "check upgrade packages ...",
                                        "check extract install packages ...", "check delete packages ...",
                                        "check other packages ...", "results are saved " + host.report().string(),
                                        "check finished!",
                                        "verdict: differences; reserved 0, upgrade 0, delete 0, extra 1 differences; "
                                        "0 of 0 planned target packages installed; result file " +
                                            host.report().string()}));
    EXPECT_TRUE(log.messages("WARNING").empty());
}

TEST(UpgradeIntegrityCheck, AHostThatWasNeverUpgradedIsNamed) {
    const Host host(doc(R"({"src_to_dest_pkg": [{"src_pkg": "a-1-1.el7", "dest_pkg": ["a-2-1.tn.x86_64.rpm"]}]})"),
                    {"a-1-1.el7"});
    testing::LogCapture log;
    host.check().run();
    EXPECT_EQ(log.messages("WARNING"),
              std::vector<std::string>{"none of the 1 packages the plan upgrades to is installed: this host has not "
                                       "been upgraded (integrity-check compares the host after the upgrade with its "
                                       "plan)"});
    const std::vector<std::string> info = log.messages("INFO");
    // Stops the test here if nothing was logged, because back() on an empty vector is undefined.
    ASSERT_FALSE(info.empty());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(info.back().rfind("verdict: differences; ", 0), 0u) << info.back();
    EXPECT_NE(info.back().find("; 0 of 1 planned target packages installed; "), std::string::npos) << info.back();
}

// ---- the report file

TEST(UpgradeIntegrityCheckReport, LayoutKeysAndModes) {
    // With this mask, files and folders created with the usual 0666 and 0777 would end up as 0644
    // and 0755. The 0640 and 0750 expected below must therefore come from the check itself,
    // whatever mask the test runner has.
    const vx::test::Umask umask(022);
    const Host host(doc(R"({"summary": {"job_id": "job-1"}, "src_reserve_pkg": ["r-1-1.el7"],
                            "src_to_dest_pkg": [{"src_pkg": "a-1-1.el7", "dest_pkg": ["a-2-1.tn"]}],
                            "src_post_delete_pkg": ["d-1-1.el7"], "dest_extra_install_pkg": ["\u00e9-1-1.tn"]})"),
                    {"r-1-1.el7", "a-2-1.tn", "\u00e9-1-1.tn"});
    host.check().run();
    // The text is compared byte for byte: key order, two-space indent, non-ASCII characters
    // written as escapes, and no newline at the end. Three packages are installed but
    // system_upgrade_pkg_num is 2, since the reserved row leaves its installed side empty.
    // d-1-1.el7 stands in two rows, yet ori_pkg_num is 3.
    EXPECT_EQ(read_text(host.report()), R"({
  "summary": {
    "reserved_diff_num": 0,
    "upgrade_diff_num": 0,
    "delete_diff_num": 0,
    "extra_diff_num": 0,
    "ori_pkg_num": 3,
    "check_upgrade_pkg_num": 2,
    "system_upgrade_pkg_num": 2,
    "job_id": "job-1"
  },
  "compare": {
    "reserved": [
      {
        "original": "r-1-1.el7",
        "check_upgrade": "",
        "system_upgrade": "",
        "conclusion": true
      }
    ],
    "upgrade": [
      {
        "original": "a-1-1.el7",
        "check_upgrade": "a-2-1.tn",
        "system_upgrade": "a-2-1.tn",
        "conclusion": true
      }
    ],
    "delete": [
      {
        "original": "d-1-1.el7",
        "check_upgrade": "",
        "system_upgrade": "",
        "conclusion": true
      }
    ],
    "extra": [
      {
        "original": "",
        "check_upgrade": "\u00e9-1-1.tn",
        "system_upgrade": "\u00e9-1-1.tn",
        "conclusion": true
      },
      {
        "original": "d-1-1.el7",
        "check_upgrade": "",
        "system_upgrade": "",
        "conclusion": true
      }
    ]
  }
})");
    EXPECT_EQ(mode_of(host.report()), 0640u);
    EXPECT_EQ(mode_of(host.report().parent_path()), 0750u);
    // The full listing shows that no temporary file stays behind beside the report.
    EXPECT_EQ(testing::tree(host.out()),
              (std::vector<std::string>{"job-1", "job-1/integrity_check_result-job-1.json"}));
}

// Saves straight after reading the inputs, so no comparison has added a row. The counters stay 0
// even though a package is installed, and the four lists must be written as [] and not left out.
// The id also tries '.' and '_', which are allowed within a name.
TEST(UpgradeIntegrityCheckReport, EmptyComparisonsWriteEmptyArraysAndZeroCounters) {
    const Host host(doc(R"({"summary": {"job_id": "j.2_x"}})"), {"src-only-1-1"});
    UpgradeIntegrityCheck check = host.check();
    check._init_parameter();
    check._save_result();
    const json::Value report = json::loads(read_text(host.report("j.2_x")));
    EXPECT_EQ(json::dumps(report), R"({"summary": {"reserved_diff_num": 0, "upgrade_diff_num": 0, )"
                                   R"("delete_diff_num": 0, "extra_diff_num": 0, "ori_pkg_num": 0, )"
                                   R"("check_upgrade_pkg_num": 0, "system_upgrade_pkg_num": 0, "job_id": "j.2_x"}, )"
                                   R"("compare": {"reserved": [], "upgrade": [], "delete": [], "extra": []}})");
}

TEST(UpgradeIntegrityCheckReport, ASecondRunReplacesTheReportAtomicallyAndKeepsTheFolderMode) {
    const Host first(doc(R"({})"), {"one-1-1.tn"});
    first.check().run();
    ::chmod(first.report().parent_path().c_str(), 0700);
    // A link to the first report keeps its content: the second report is a new file renamed over it.
    const stdfs::path kept = first.tmp / "first-report";
    // If the second run wrote into the existing file, this link would show the new text, because
    // both names lead to the same inode. Renaming a new file over the report leaves the link on
    // the old content.
    stdfs::create_hard_link(first.report(), kept);
    const std::string first_text = read_text(first.report());

    write_text(first.tmp / "installed", "two-1-1.tn\n");
    first.check().run();
    EXPECT_EQ(read_text(kept), first_text);
    EXPECT_NE(read_text(first.report()).find("two-1-1.tn"), std::string::npos);
    EXPECT_EQ(read_text(first.report()).find("one-1-1.tn"), std::string::npos);
    EXPECT_EQ(mode_of(first.report()), 0640u);
    // The 0700 set by hand differs from the 0750 of a new folder, so finding it again shows that
    // the mode of an existing folder is left alone.
    EXPECT_EQ(mode_of(first.report().parent_path()), 0700u);
    EXPECT_EQ(testing::tree(first.out()),
              (std::vector<std::string>{"job-1", "job-1/integrity_check_result-job-1.json"}));

    // A failing run leaves the earlier report as it was.
    write_text(first.tmp / "installed", "");
    // An empty listing is refused before anything is saved, so the report must still be the one
    // from the second run.
    EXPECT_THROW(first.check().run(), BaseCustomException);
    EXPECT_NE(read_text(first.report()).find("two-1-1.tn"), std::string::npos);
}

// ---- refused inputs: a clear error, rpm not asked, nothing written

std::string failure_of(const Host& host, const std::string& rpm_script = {},
                       double listing_time_limit = UpgradeIntegrityCheck::kListingTimeLimit) {
    // Starts from the host's options so that only the script and the time limit vary. The helper
    // returns the message of the expected failure for the caller to compare.
    UpgradeIntegrityCheck::Options options = host.options(rpm_script);
    options.listing_time_limit = listing_time_limit;
    try {
        // Building the check and running it share the try block, so the helper does not depend on
        // which of them fails. An exception of another type passes through and fails the test.
        UpgradeIntegrityCheck(host.result_file().string(), options).run();
    } catch (const BaseCustomException& e) {
        // Holds for a host that has had no successful run before; an earlier report would have
        // created the folder.
        EXPECT_FALSE(stdfs::exists(host.out())) << e.message();
        return e.message();
    }
    ADD_FAILURE() << "the check did not fail";
    // The empty text keeps the caller going, and its own comparison then fails as well.
    return {};
}

// The id becomes a folder name, so an empty one, a path or '.' and '..' must not get through. An
// absent id and a null summary read as the empty id and are refused with the same message.
TEST(UpgradeIntegrityCheckFaults, JobIdMustBeOnePlainName) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"summary": {"job_id": ""}})", "''"},
        {R"({"summary": {}})", "''"},
        {R"({"summary": null})", "''"},
        {R"({"summary": {"job_id": "a/b"}})", "'a/b'"},
        {R"({"summary": {"job_id": "/abs"}})", "'/abs'"},
        {R"({"summary": {"job_id": "."}})", "'.'"},
        {R"({"summary": {"job_id": ".."}})", "'..'"},
        {R"({"summary": {"job_id": "../up"}})", "'../up'"},
        {R"({"summary": {"job_id": "a b"}})", "'a b'"},
    };
    for (const auto& [text, shown] : cases) {
        const Host host(doc(text), {"x-1-1"});
        EXPECT_EQ(failure_of(host), "check result " + host.result_file().string() + ": the job id " + shown +
                                        " cannot name a result folder (letters, digits, '.', '_' and '-' only, "
                                        "not '.' or '..')")
            << text;
        // Without the mark the listing never ran, so the id is refused before the installed
        // packages are asked for.
        EXPECT_FALSE(stdfs::exists(host.listed_mark())) << text;
    }
    // Even a check that is given a bad id later writes nothing.
    const Host host(doc(R"({})"), {"x-1-1"});
    // Replaces the id after the inputs were accepted, to show that saving tests it again.
    // Unchecked, out/../elsewhere would resolve to a folder beside the output folder, which is why
    // that place is looked at too.
    UpgradeIntegrityCheck check = host.check();
    check._init_parameter();
    check.job_id = "../elsewhere";
    EXPECT_THROW(check._save_result(), BaseCustomException);
    EXPECT_FALSE(stdfs::exists(host.out()));
    EXPECT_FALSE(stdfs::exists(host.tmp / "elsewhere"));
}

// The message names the exact spot, with indexes counted from 0: the number 3 in ["a-1-1", 3] is
// src_swap_pkg[1]. Null is accepted for a whole list and for a planned source, but not inside a
// low-version pair, which must hold exactly two strings.
TEST(UpgradeIntegrityCheckFaults, ACheckResultOfAnotherShape) {
    const std::pair<const char*, const char*> cases[] = {
        {R"([])", " does not hold a JSON object"},
        {R"({"summary": "job-1"})", ": summary is not an object"},
        {R"({"summary": {"job_id": 7}})", ": summary.job_id is not a string"},
        {R"({"src_reserve_pkg": "a-1-1"})", ": src_reserve_pkg is not a list"},
        {R"({"src_swap_pkg": ["a-1-1", 3]})", ": src_swap_pkg[1] is not a string"},
        {R"({"src_to_dest_pkg": ["a-1-1"]})", ": src_to_dest_pkg[0] is not an object"},
        {R"({"src_to_dest_pkg": [{"src_pkg": 1, "dest_pkg": []}]})", ": src_to_dest_pkg[0].src_pkg is not a string"},
        {R"({"src_to_dest_pkg": [{"src_pkg": "a", "dest_pkg": "b"}]})", ": src_to_dest_pkg[0].dest_pkg is not a list"},
        {R"({"dest_low_version_pkg": [["a-1-1", "b-1-1", "c-1-1"]]})",
         ": dest_low_version_pkg[0] is not a pair of a source package and its target"},
        {R"({"dest_low_version_pkg": ["a-1-1"]})",
         ": dest_low_version_pkg[0] is not a pair of a source package and its target"},
        {R"({"dest_low_version_pkg": [["a-1-1", null]]})", ": dest_low_version_pkg[0][1] is not a string"},
        {R"({"error_information": [{"dest_pkg": ["x"]}]})", ": error_information[0].dest_pkg is not a string"},
        {R"({"dest_extra_install_pkg": {"a": 1}})", ": dest_extra_install_pkg is not a list"},
    };
    for (const auto& [text, tail] : cases) {
        json::Value value = doc(text);
        if (value.is_object() && !value.contains("summary"))
            value["summary"] = json::Value{{"job_id", "job-1"}};
        const Host host(value, {"x-1-1"});
        EXPECT_EQ(failure_of(host), "check result " + host.result_file().string() + tail) << text;
        // A document of the wrong shape must be refused as a whole before the listing starts, even
        // when the fault is in its last list.
        EXPECT_FALSE(stdfs::exists(host.listed_mark())) << text;
    }
}

// Overwrites, then removes, the file the Host wrote. For broken JSON only the start of the message
// is compared, since the parser's own words follow; an absent file has a message of its own.
TEST(UpgradeIntegrityCheckFaults, AnUnreadableCheckResult) {
    const Host host(doc(R"({})"), {"x-1-1"});
    write_text(host.result_file(), "{\"summary\": ");
    EXPECT_EQ(failure_of(host).rfind("check result " + host.result_file().string() + " is not valid JSON: ", 0), 0u);
    stdfs::remove(host.result_file());
    EXPECT_EQ(failure_of(host), "file " + host.result_file().string() + " not exists");
    EXPECT_FALSE(stdfs::exists(host.listed_mark()));
}

TEST(UpgradeIntegrityCheckFaults, TheInstalledPackagesCannotBeListed) {
    const Host host(doc(R"({})"), {});
    const std::string shown =
        "sh -c SCRIPT rpm " + (host.tmp / "installed").string() + " " + host.listed_mark().string() + " -qa";
    // Runs the check with a failing script and replaces the script's text in the message by
    // SCRIPT, so that one expected command line fits every case. If the script does not occur, the
    // message is returned as it is and the comparison shows it.
    const auto with_script = [&](const std::string& script,
                                 double listing_time_limit = UpgradeIntegrityCheck::kListingTimeLimit) {
        std::string message = failure_of(host, script, listing_time_limit);
        const std::size_t at = message.find(script);
        if (at != std::string::npos)
            message.replace(at, script.size(), "SCRIPT");
        return message;
    };
    const std::string prefix = "Cannot list the installed packages: ";
    // Lines holding only white space are not packages, so a listing that succeeds with nothing
    // else counts as a failure.
    EXPECT_EQ(with_script(": > \"$2\"; printf ' \\n\\t\\n'"), prefix + shown + " lists no package");
    // A package was printed before the failure, but the exit status decides, so a partial listing
    // is not used. Error output is added after the status when there is some; the next case has
    // none.
    EXPECT_EQ(with_script("echo a-1-1.x86_64; echo 'error: rpmdb: damaged' >&2; exit 1"),
              prefix + shown + " ended with exit status 1: error: rpmdb: damaged");
    EXPECT_EQ(with_script("exit 3"), prefix + shown + " ended with exit status 3");
    // exec turns the shell into sleep, so the listing is a single process with no child left
    // holding its output. The 0.2 seconds keep the test short against a sleep of 30.
    EXPECT_EQ(with_script("exec sleep 30", 0.2), prefix + shown + " did not finish within 0.2 seconds");

    UpgradeIntegrityCheck::Options options = host.options();
    // A program that cannot be started is a different failure from one that exits with an error:
    // there is no exit status, and the system's error text is reported instead. The prefix has one
    // element here, so "-qa" follows the path directly.
    options.rpm_argv_prefix = {(host.tmp / "no-such-rpm").string()};
    try {
        UpgradeIntegrityCheck(host.result_file().string(), options).run();
        ADD_FAILURE() << "the check did not fail";
    } catch (const BaseCustomException& e) {
        EXPECT_EQ(e.message(), prefix + (host.tmp / "no-such-rpm").string() +
                                   " -qa cannot be run: [Errno 2] No such file or directory: '" +
                                   (host.tmp / "no-such-rpm").string() + "'");
    }
    EXPECT_FALSE(stdfs::exists(host.out()));
}

// Two logs are captured because the command runner writes its errors to the client log, while the
// check passes the failure on as an exception. The probe log must therefore have no ERROR line
// after either failure.
TEST(UpgradeIntegrityCheckFaults, TheListingLogsOnTheClientLog) {
    const Host host(doc(R"({})"), {});
    testing::LogCapture probe_log;
    vx::test::LogCapture client_log(common::CLIENT_LOG());
    failure_of(host, "echo 'error: rpmdb: damaged' >&2; exit 1");
    // Guards the back() calls below, which need at least one line.
    ASSERT_FALSE(client_log.lines().empty());
    EXPECT_NE(client_log.lines().back().find("command execute ERROR, Command: sh -c "), std::string::npos)
        << client_log.lines().back();
    EXPECT_NE(client_log.lines().back().find(", Because:error: rpmdb: damaged"), std::string::npos)
        << client_log.lines().back();
    UpgradeIntegrityCheck::Options options = host.options();
    options.rpm_argv_prefix = {(host.tmp / "no-such-rpm").string()};
    EXPECT_THROW(UpgradeIntegrityCheck(host.result_file().string(), options).run(), BaseCustomException);
    // After the second run the last line is about the program that could not be started, so it
    // replaces the line tested above as back().
    EXPECT_NE(client_log.lines().back().find("Command error : [Errno 2] No such file or directory: '" +
                                             (host.tmp / "no-such-rpm").string() + "'"),
              std::string::npos)
        << client_log.lines().back();
    EXPECT_TRUE(probe_log.messages("ERROR").empty());
}

// Only the exit status makes a listing fail. A warning on the error output with status 0 is
// tolerated, and the package printed by the script counts, although the host's own installed list
// is empty.
TEST(UpgradeIntegrityCheckFaults, ErrorOutputOfASuccessfulListingDoesNotStopTheCheck) {
    const Host host(doc(R"({})"), {});
    host.check("echo 'warning: something' >&2; echo a-1-1.x86_64").run();
    EXPECT_TRUE(stdfs::is_regular_file(host.report()));
}

}  // namespace
}  // namespace vx::probe::integrity
