/*
 * Tests how a software report turns analysis results into counts, percentages and a verdict, and
 * how it reads and writes JSON. The helpers build package data from conclusions; add_package_data
 * appends it to the report, fills the summary and derives the counts that the tests read back.
 * Dependents are judged by their conclusion text, interfaces by the "C/C++" entries in sub_dep.
 * The system names in the summary come from shared_trait(), which has to be set before the data is
 * added.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/json.hpp"
#include "uplift_probe/component/common_attribute.hpp"
#include "uplift_probe/datastruct/summary_record.hpp"

namespace vx::probe::report {
namespace {

namespace json = base::json;

// Builds one analysed dependency. Fields other than these two keep their defaults, so the counts
// under test can depend only on the conclusion and the sub_dep entries.
SoftwareAnalyseResult result(const std::string& conclusion, const json::Value& sub_dep = json::Value::array()) {
    SoftwareAnalyseResult r;
    r.set_conclusion(conclusion);
    r.sub_dep() = sub_dep;
    return r;
}

// Makes one dep_package entry for each conclusion, and on request a single unrecognized entry, to
// show that both lists feed the same totals.
SoftwareReportData with_results(const std::vector<std::string>& conclusions, bool unrecognized = false) {
    SoftwareReportData data;
    for (const auto& c : conclusions)
        data.dep_package().push_back(result(c));
    if (unrecognized)
        data.unrecognized().push_back(result("check needed"));
    return data;
}

TEST(ReportDataForm, FreshReportForm) {
    // Counts start at 0 and most texts empty, but the jdk compatibility already reads "100%"
    // before any data is added.
    EXPECT_EQ(
        json::dumps(ReportData().to_json()),
        R"({"package": [], "summary": {"software": "", "src_os": "", "target_os": "", "arch": "", )"
        R"("assessment_item": "", "runtime": 0, "generate_time": ""}, "count_info": {"dependent_count": 0, )"
        R"("package_pend_count": 0, "external_interfaces_count": 0, "interface_pend_count": 0, )"
        R"("interface_compatibility_percent": "", "dependent_compatibility_percent": ""}, )"
        R"("c_count_info": {"compatibility": "", "external_interfaces_count": 0, "interface_change_count": 0, )"
        R"("interface_defect_count": 0}, "java_count_info": {"compatibility": "", "external_interfaces_count": 0, )"
        R"("interface_defect_count": 0}, "jdk_count_info": {"compatibility": "100%", "jdk_interfaces_count": 0, )"
        R"("interfaces_change_count": 0, "interfaces_defect_count": 0}})");
    EXPECT_EQ(json::dumps(SoftwareReportData().to_json()),
              R"({"src_pkg": "", "target_pkg": "", "dep_package": [], "unrecognized": [], )"
              R"("suggestion": {"rebuild": [], "use_qz": [], "missing": []}, "jdk": [], "java": []})");
    // A result that has not been judged carries level 999, not 0.
    EXPECT_EQ(json::dumps(SoftwareAnalyseResult().to_json()),
              R"({"sub_dep": [], "target_package_name": "", "conclusion_level": 999, "conclusion": "", )"
              R"("package_name": ""})");
}

TEST(ReportDataCounts, EmptyPackageDataIsCompatible) {
    shared_trait().src_os_name = "centos7";
    shared_trait().target_os_name = "tessarion";
    shared_trait().os_arch = "x86_64";
    ReportData report;
    // With no dependents and no interfaces there is nothing to divide by, and the percentages must
    // come out as "100%". The last two arguments are the start and end times: 101.5 - 100.0 gives
    // the runtime of 1.5.
    report.add_package_data(SoftwareReportData(), "app", 100.0, 101.5);
    EXPECT_EQ(report.count_info().dependent_count(), 0);
    EXPECT_EQ(report.count_info().dependent_compatibility_percent(), "100%");
    EXPECT_EQ(report.count_info().interface_compatibility_percent(), "100%");
    EXPECT_EQ(report.c_count_info().compatibility(), "100%");
    EXPECT_FALSE(report.is_software_uncompatible());
    const Summary& s = report.summary();
    EXPECT_EQ(s.software(), "app");
    EXPECT_EQ(s.src_os(), "centos7");
    EXPECT_EQ(s.target_os(), "tessarion");
    EXPECT_EQ(s.arch(), "x86_64");
    EXPECT_EQ(s.assessment_item(), "direct dependence, function interface");
    EXPECT_EQ(json::dumps(s.runtime()), "1.5");
    EXPECT_EQ(s.generate_time().size(), 14u);
}

// Only the exact conclusions "missing" and "check needed" count as pending; other texts, even
// unknown ones such as "x", count as compatible. The percentage is the share of dependents that
// are not pending, rounded to a whole number.
TEST(ReportDataCounts, DependentPercentages) {
    struct Case {
        std::vector<std::string> conclusions;
        bool unrecognized;
        std::int64_t dependent, pending;
        const char* percent;
    } cases[] = {
        {{}, true, 1, 1, "0%"},
        {{"version changed", "name changed", "version unchange"}, false, 3, 0, "100%"},
        {{"missing", "check needed", "missing", "x", "x", "x", "x", "x"}, false, 8, 3, "62%"},
        {{"missing", "x", "x", "x", "x", "x", "x", "x"}, false, 8, 1, "88%"},
        {{"missing", "x", "x"}, false, 3, 1, "67%"},
        {{"missing"}, true, 2, 2, "0%"},
        {{"Missing", "check needed "}, false, 2, 0, "100%"},
    };
    for (const auto& c : cases) {
        ReportData report;
        report.add_package_data(with_results(c.conclusions, c.unrecognized), "s", 0.0, 0.0);
        EXPECT_EQ(report.count_info().dependent_count(), c.dependent) << c.percent;
        EXPECT_EQ(report.count_info().package_pend_count(), c.pending) << c.percent;
        EXPECT_EQ(report.count_info().dependent_compatibility_percent(), c.percent);
        EXPECT_EQ(report.is_software_uncompatible(), c.pending > 0);
    }
}

TEST(ReportDataCounts, InterfaceCountsAndRewrittenLists) {
    SoftwareReportData data;
    // Interfaces are counted once across both lists. External ones are printf and malloc, since
    // the second printf is a repeat, giving 2. The libc.so.6 fopen change appears twice and counts
    // as 1. The two removals from libz are the 2 defects; fopen there is separate from the one in
    // libc.so.6. "added" entries count nowhere.
    data.dep_package().push_back(result("version changed", json::loads(R"([
    {"name": "libc.so.6", "type": "elf", "from": "app",
     "C/C++": [["elf_external_interface", "printf", "malloc"], ["added", "x", "y"], ["changed", "libc.so.6", "fopen"]],
     "conclusion": "c"},
    {"name": "libm.so.6", "type": "elf", "from": "app", "conclusion": "c"}
  ])")));
    data.unrecognized().push_back(result("check needed", json::loads(R"([
    {"name": "z", "C/C++": [["elf_external_interface", "printf"], ["removed", "libz", "fopen"],
                            ["removed", "libz", "deflate"], ["changed", "libc.so.6", "fopen"]]}
  ])")));
    ReportData report;
    report.add_package_data(data, "app", 0.0, 0.0);
    const CCountInfo& c = report.c_count_info();
    EXPECT_EQ(c.external_interfaces_count(), 2);
    EXPECT_EQ(c.interface_change_count(), 1);
    EXPECT_EQ(c.interface_defect_count(), 2);
    // One change and two defects make 3 pending against 2 external interfaces. The result is the
    // text "0", without the percent sign that "100%" has.
    EXPECT_EQ(c.compatibility(), "0");
    EXPECT_EQ(report.count_info().external_interfaces_count(), 2);
    EXPECT_EQ(report.count_info().interface_pend_count(), 3);
    EXPECT_EQ(report.count_info().interface_compatibility_percent(), "0");
    EXPECT_TRUE(report.is_software_uncompatible());

    const json::Value stored = report.to_json().at("package").at(0);
    // Counting also rewrites the stored package: the elf_external_interface entry is taken out
    // once counted, and a sub_dep without a "C/C++" list gets an empty one.
    EXPECT_EQ(stored.at("dep_package").at(0).at("sub_dep").at(0).at("C/C++"),
              json::loads(R"([["added", "x", "y"], ["changed", "libc.so.6", "fopen"]])"));
    EXPECT_EQ(stored.at("dep_package").at(0).at("sub_dep").at(1),
              json::loads(R"({"name": "libm.so.6", "type": "elf", "from": "app", "conclusion": "c", "C/C++": []})"));
}

TEST(ReportDataCounts, ExternalInterfacesAloneStayCompatible) {
    SoftwareReportData data;
    data.dep_package().push_back(
        result("version unchange", json::loads(R"([{"C/C++": [["elf_external_interface", "a", "b", "a"]]}])")));
    ReportData report;
    report.add_package_data(data, "app", 0.0, 0.0);
    EXPECT_EQ(report.count_info().external_interfaces_count(), 2);
    EXPECT_EQ(report.c_count_info().compatibility(), "100%");
    EXPECT_EQ(report.count_info().interface_compatibility_percent(), "100%");
    EXPECT_FALSE(report.is_software_uncompatible());
}

TEST(ReportDataCounts, SecondPackageDataFollowsOnlyForInterfaces) {
    ReportData report;
    report.add_package_data(with_results({"missing", "x"}), "app", 0.0, 0.0);
    SoftwareReportData second = with_results({"x"});
    second.dep_package().at(0).sub_dep() = json::loads(R"([{"C/C++": [["removed", "l", "f"]]}])");
    // The second package brings one removed interface, and the interface counts follow it. The
    // dependent counts stay those of the first: 2 with 1 pending, hence "50%". Adding up both
    // packages would give 3 dependents and "67%".
    report.add_package_data(second, "app", 0.0, 0.0);
    EXPECT_EQ(report.package().size(), 2u);
    EXPECT_EQ(report.c_count_info().interface_defect_count(), 1);
    EXPECT_EQ(report.count_info().interface_pend_count(), 1);
    EXPECT_EQ(report.count_info().dependent_count(), 2);
    EXPECT_EQ(report.count_info().package_pend_count(), 1);
    EXPECT_EQ(report.count_info().dependent_compatibility_percent(), "50%");
}

TEST(ReportDataCounts, MalformedEntryFailsAfterTheDataIsAppended) {
    SoftwareReportData data;
    // A "changed" entry needs a third element, the interface name, and this one stops at two.
    data.dep_package().push_back(result("x", json::loads(R"([{"C/C++": [["changed", "only-two"]]}])")));
    ReportData report;
    EXPECT_THROW(report.add_package_data(data, "app", 0.0, 0.0), std::exception);
    // The package is appended before its entries are counted, so a caller that catches the error
    // still holds a report with the package in it and the compatibility text unset.
    EXPECT_EQ(report.package().size(), 1u);
    EXPECT_EQ(report.c_count_info().compatibility(), "");
}

TEST(ReportDataForm, RoundTripWithExtraAndMissingFields) {
    const json::Value file = json::loads(R"({
    "package": [{"src_pkg": "a", "dep_package": [{"sub_dep": [], "note": 1}], "extra": true}],
    "summary": {"software": "a"},
    "mystery": null
  })");
    const ReportData report = ReportData::from_json(file);
    // Comparing text, not values, shows that absent fields are not filled in with defaults, and
    // that extra ones keep their place at each level.
    EXPECT_EQ(json::dumps(report.to_json()), json::dumps(file));
    // Absent parts throw on access, at the top level and inside a package alike, while the fields
    // that are present stay readable.
    EXPECT_THROW(report.count_info(), MissingFieldError);
    EXPECT_THROW(report.package().at(0).unrecognized(), MissingFieldError);
    EXPECT_EQ(report.package().at(0).dep_package().size(), 1u);
}

}  // namespace
}  // namespace vx::probe::report
