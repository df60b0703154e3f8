/*
 * Pins down how the integrity report is built up in memory, from a single compared package to the
 * JSON text. Names are normalised when a CompareItem is constructed, so the lists hold trimmed
 * names without the .rpm suffix. The add methods append to their list and raise that list's
 * difference count at once, while the package counts and the job id stay at 0 and empty until
 * write_summary derives them from the lists. A caller therefore has to add its items first and
 * call write_summary before to_json.
 */
#include "uplift_probe/integrity/integrity_check_result.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json.hpp"

namespace vx::probe::integrity {
namespace {

namespace json = base::json;

TEST(CompareItem, NamesAreTrimmedAndLoseATrailingLowerCaseRpm) {
    struct Case {
        const char* given;
        const char* stored;
    };
    const Case cases[] = {
        {"bash-5.1.8-6.x86_64", "bash-5.1.8-6.x86_64"},
        {"  bash-5.1.8-6.x86_64.rpm\t", "bash-5.1.8-6.x86_64"},
        {"   ", ""},
        {"", ""},
        {"foo-1-1.noarch.RPM", "foo-1-1.noarch.RPM"},
        {"foo-1-1.noarch.rpm  ", "foo-1-1.noarch"},
        {".rpm", ""},
    };
    // The same text goes in as all three names, so one table covers the normalisation of each
    // field. Blanks go before the suffix is looked for: "foo-1-1.noarch.rpm  " ends in .rpm only
    // once trimmed.
    for (const Case& c : cases) {
        const CompareItem item(c.given, c.given, c.given);
        EXPECT_EQ(item.original, c.stored) << c.given;
        EXPECT_EQ(item.check_upgrade, c.stored) << c.given;
        EXPECT_EQ(item.system_upgrade, c.stored) << c.given;
        // With no fourth argument the verdict defaults to true.
        EXPECT_TRUE(item.conclusion);
    }
    EXPECT_EQ(json::dumps(CompareItem("a", "b", "c", false).to_json()),
              R"({"original": "a", "check_upgrade": "b", "system_upgrade": "c", "conclusion": false})");
}

// Repeated items are neither merged nor rejected: v-1-1 is added twice with a false verdict,
// giving three upgrade entries and a difference count of 2.
TEST(IntegrityCheckResult, EveryItemIsListedAndOnlyFalseVerdictsAreCounted) {
    IntegrityCheckResult result;
    result.add_reserved_item("r-1-1.x86_64", true);
    result.add_reserved_item("r-1-1.x86_64", false);
    result.add_upgrade_item("u-1-1", "u-2-1", "u-2-1", true);
    result.add_upgrade_item("v-1-1", "v-2-1", "", false);
    result.add_upgrade_item("v-1-1", "v-2-1", "", false);
    result.add_delete_item("d-1-1", "", "d-1-1", false);
    result.add_extra_item("", "e-1-1", "e-1-1", true);

    // A reserved item carries just the original name; the other two stay empty.
    EXPECT_EQ(result.compare.reserved,
              (std::vector<CompareItem>{{"r-1-1.x86_64", "", "", true}, {"r-1-1.x86_64", "", "", false}}));
    EXPECT_EQ(result.compare.upgrade.size(), 3u);
    EXPECT_EQ(result.compare.delete_, (std::vector<CompareItem>{{"d-1-1", "", "d-1-1", false}}));
    EXPECT_EQ(result.compare.extra, (std::vector<CompareItem>{{"", "e-1-1", "e-1-1", true}}));
    EXPECT_EQ(result.summary.reserved_diff_num, 1);
    EXPECT_EQ(result.summary.upgrade_diff_num, 2);
    EXPECT_EQ(result.summary.delete_diff_num, 1);
    EXPECT_EQ(result.summary.extra_diff_num, 0);
    // The package counts wait for write_summary.
    EXPECT_EQ(result.summary.ori_pkg_num, 0);
    EXPECT_EQ(result.summary.check_upgrade_pkg_num, 0);
    EXPECT_EQ(result.summary.system_upgrade_pkg_num, 0);
    EXPECT_EQ(result.summary.job_id, "");
}

TEST(IntegrityCheckResult, WriteSummaryCountsDistinctNonEmptyNamesPerForm) {
    IntegrityCheckResult result;
    result.add_reserved_item("a-1-1", true);             // original only
    result.add_delete_item(" a-1-1.rpm", "", "", true);  // the same original once normalised
    result.add_reserved_item("  ", false);               // empty: counted nowhere
    result.add_upgrade_item("b-1-1", "b-2-1", "b-2-1", true);
    result.add_extra_item("", "c-1-1", "b-2-1", false);
    result.add_extra_item("", "", "d-1-1", false);
    result.write_summary("job-7");
    EXPECT_EQ(result.summary.job_id, "job-7");
    EXPECT_EQ(result.summary.ori_pkg_num, 2);             // a, b
    EXPECT_EQ(result.summary.check_upgrade_pkg_num, 2);   // b-2-1, c-1-1
    EXPECT_EQ(result.summary.system_upgrade_pkg_num, 2);  // b-2-1, d-1-1
    // The blank reserved name adds to no package count, yet its false verdict still counts as a
    // difference.
    EXPECT_EQ(result.summary.reserved_diff_num, 1);
    EXPECT_EQ(result.summary.extra_diff_num, 2);

    // A later call recounts the lists as they are then.
    result.add_upgrade_item("z-1-1", "", "", false);
    result.write_summary("job-8");
    EXPECT_EQ(result.summary.job_id, "job-8");
    // Adding to the earlier count of 2 instead of starting afresh would give 5 here.
    EXPECT_EQ(result.summary.ori_pkg_num, 3);
}

TEST(IntegrityCheckResult, JsonHasTheMembersInTheirOrder) {
    IntegrityCheckResult result;
    result.add_extra_item("", "", "x-1-1", false);
    result.write_summary("j");
    // Comparing the dumped text also fixes the member order, the key "delete" for the field
    // delete_, and empty lists written as [].
    EXPECT_EQ(json::dumps(result.to_json()),
              R"({"summary": {"reserved_diff_num": 0, "upgrade_diff_num": 0, "delete_diff_num": 0, )"
              R"("extra_diff_num": 1, "ori_pkg_num": 0, "check_upgrade_pkg_num": 0, "system_upgrade_pkg_num": 1, )"
              R"("job_id": "j"}, "compare": {"reserved": [], "upgrade": [], "delete": [], "extra": [)"
              R"({"original": "", "check_upgrade": "", "system_upgrade": "x-1-1", "conclusion": false}]}})");
}

}  // namespace
}  // namespace vx::probe::integrity
