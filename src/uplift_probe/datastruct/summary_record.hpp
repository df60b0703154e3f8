/*
 * Typed records over named JSON fields, nested from the whole report down to a single dependency.
 * The plain accessors look up a literal key through the Record base, so the key strings here are
 * part of the stored format. Nested lists and records are kept as typed optional members of
 * SoftwareReportData and ReportData instead. Packages enter through add_package_data, and the
 * generating functions below work on one package, on one count record or on the report's own
 * state, as their signatures show.
 */
#pragma once

// The compatibility report of one analysed software: its package data (what
// the software depends on, per source and target package), counts of
// dependencies and interfaces, percentage texts and the verdict. Stored as
// software_report/<name>.json with save_data_to_json_file(path, report.to_json()).

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "uplift_probe/datastruct/field_record.hpp"

namespace vx::probe::report {

// Describes the run and its outcome in texts. They are returned by value, so changing a returned
// string leaves the record as it was.
class Summary : public Record {
  public:
    static constexpr std::string_view ASSESSMENT_ITEM = "direct dependence, function interface";
    Summary();
    static Summary from_json(const base::json::Value& fields);

    std::string software() const { return text_field("software"); }
    std::string src_os() const { return text_field("src_os"); }
    std::string target_os() const { return text_field("target_os"); }
    std::string arch() const { return text_field("arch"); }
    std::string assessment_item() const { return text_field("assessment_item"); }
    // Given out as the raw JSON value and not as text, so the caller must look at its type before
    // using it. The reference must not outlive the record.
    const base::json::Value& runtime() const { return get("runtime"); }
    std::string generate_time() const { return text_field("generate_time"); }
};

// Totals for the whole report, in contrast to the per-language count records below. The two
// percentages are texts and cannot be compared as numbers without parsing them first.
class CountInfo : public Record {
  public:
    CountInfo();
    static CountInfo from_json(const base::json::Value& fields);

    std::int64_t dependent_count() const { return integer_field("dependent_count"); }
    std::int64_t package_pend_count() const { return integer_field("package_pend_count"); }
    std::int64_t external_interfaces_count() const { return integer_field("external_interfaces_count"); }
    std::int64_t interface_pend_count() const { return integer_field("interface_pend_count"); }
    std::string interface_compatibility_percent() const { return text_field("interface_compatibility_percent"); }
    std::string dependent_compatibility_percent() const { return text_field("dependent_compatibility_percent"); }
};

// C/C++ interface counts.
class CCountInfo : public Record {
  public:
    CCountInfo();
    static CCountInfo from_json(const base::json::Value& fields);

    std::string compatibility() const { return text_field("compatibility"); }
    std::int64_t external_interfaces_count() const { return integer_field("external_interfaces_count"); }
    std::int64_t interface_change_count() const { return integer_field("interface_change_count"); }
    std::int64_t interface_defect_count() const { return integer_field("interface_defect_count"); }
};

// Java interface counts (no change count).
class JavaCountInfo : public Record {
  public:
    JavaCountInfo();
    static JavaCountInfo from_json(const base::json::Value& fields);

    std::string compatibility() const { return text_field("compatibility"); }
    std::int64_t external_interfaces_count() const { return integer_field("external_interfaces_count"); }
    std::int64_t interface_defect_count() const { return integer_field("interface_defect_count"); }
};

// JDK interface counts; "interfaces_" where the C/C++ record says "interface_".
class JdkCountInfo : public Record {
  public:
    JdkCountInfo();
    static JdkCountInfo from_json(const base::json::Value& fields);

    std::string compatibility() const { return text_field("compatibility"); }
    std::int64_t jdk_interfaces_count() const { return integer_field("jdk_interfaces_count"); }
    std::int64_t interfaces_change_count() const { return integer_field("interfaces_change_count"); }
    std::int64_t interfaces_defect_count() const { return integer_field("interfaces_defect_count"); }
};

// Three parts held as raw JSON, with no setters: a caller changes a part by writing through the
// reference that the non-const accessor returns.
class Suggestion : public Record {
  public:
    Suggestion();
    static Suggestion from_json(const base::json::Value& fields);

    base::json::Value& rebuild() { return get("rebuild"); }
    base::json::Value& use_qz() { return get("use_qz"); }
    base::json::Value& missing() { return get("missing"); }
    const base::json::Value& rebuild() const { return get("rebuild"); }
    const base::json::Value& use_qz() const { return get("use_qz"); }
    const base::json::Value& missing() const { return get("missing"); }
};

// One package on which the software depends.
class SoftwareAnalyseResult : public Record {
  public:
    SoftwareAnalyseResult();
    static SoftwareAnalyseResult from_json(const base::json::Value& fields);

    // The sub-dependency maps (name, type, from, C/C++, conclusion).
    base::json::Value& sub_dep() { return get("sub_dep"); }
    const base::json::Value& sub_dep() const { return get("sub_dep"); }
    std::string target_package_name() const { return text_field("target_package_name"); }
    void set_target_package_name(std::string value) { set("target_package_name", std::move(value)); }
    std::int64_t conclusion_level() const { return integer_field("conclusion_level"); }
    // Writes this one key alone. The level and the conclusion text are separate fields, so code
    // that changes the verdict has to set both or they will disagree.
    void set_conclusion_level(std::int64_t value) { set("conclusion_level", value); }
    std::string conclusion() const { return text_field("conclusion"); }
    void set_conclusion(std::string value) { set("conclusion", std::move(value)); }
    std::string package_name() const { return text_field("package_name"); }
    void set_package_name(std::string value) { set("package_name", std::move(value)); }
};

// The package data of one software.
class SoftwareReportData : public Record {
  public:
    SoftwareReportData();
    static SoftwareReportData from_json(const base::json::Value& fields);
    // Declared here because the package lists and the suggestion live in members of this class,
    // where code that knows only Record cannot see them.
    base::json::Value to_json() const;

    std::string src_pkg() const { return text_field("src_pkg"); }
    void set_src_pkg(std::string value) { set("src_pkg", std::move(value)); }
    std::string target_pkg() const { return text_field("target_pkg"); }
    void set_target_pkg(std::string value) { set("target_pkg", std::move(value)); }
    // Gives the typed list itself, so entries can be added or edited in place. Adding may move the
    // vector's storage, after which references to its earlier entries are no longer valid.
    std::vector<SoftwareAnalyseResult>& dep_package();
    const std::vector<SoftwareAnalyseResult>& dep_package() const;
    std::vector<SoftwareAnalyseResult>& unrecognized();
    const std::vector<SoftwareAnalyseResult>& unrecognized() const;
    Suggestion& suggestion();
    const Suggestion& suggestion() const;
    base::json::Value& jdk() { return get("jdk"); }
    const base::json::Value& jdk() const { return get("jdk"); }
    base::json::Value& java() { return get("java"); }
    const base::json::Value& java() const { return get("java"); }

  private:
    // An empty optional is a different state from an optional holding an empty list: no list set,
    // as against a list without entries. Dereferencing the empty optional is undefined, so test it
    // first.
    std::optional<std::vector<SoftwareAnalyseResult>> dep_package_;
    std::optional<std::vector<SoftwareAnalyseResult>> unrecognized_;
    std::optional<Suggestion> suggestion_;
};

class ReportData : public Record {
  public:
    ReportData();
    static ReportData from_json(const base::json::Value& fields);
    base::json::Value to_json() const;

    // Edits through this reference do not run the generating functions, so the counts and the
    // summary keep their earlier values until they are made again. The derived records below have
    // const accessors only, which keeps callers from changing a count through them.
    std::vector<SoftwareReportData>& package();
    const std::vector<SoftwareReportData>& package() const;
    const Summary& summary() const;
    const CountInfo& count_info() const;
    const CCountInfo& c_count_info() const;
    const JavaCountInfo& java_count_info() const;
    const JdkCountInfo& jdk_count_info() const;

    // Appends the package data (its "C/C++" lists are rewritten in the stored
    // copy), then makes the C/C++ counts, the counts and the summary anew.
    void add_package_data(SoftwareReportData package_data, const std::string& software_name, double start_time);
    // The same with the current time given.
    void add_package_data(SoftwareReportData package_data, const std::string& software_name, double start_time,
                          double now);
    bool is_software_uncompatible() const;

    // The method is const, yet the package passed in may be changed: const covers this object's
    // own members, not what the parameter refers to. Pass the element stored in the report, since
    // changes made to a separate copy would not reach the stored data.
    CCountInfo _generate_c_count_info_data(SoftwareReportData& package_data) const;
    // Takes no package, so what it counts must already be in the report: the new package has to be
    // stored and the C/C++ counts set before this runs.
    CountInfo _generate_count_info_data() const;
    // Static, so it reads nothing from the report object. The current time is a parameter, which
    // lets a caller supply a fixed one.
    static Summary _generate_summary_data(const std::string& software_name, double start_time, double now);
    // (distinct external, distinct changed, distinct removed interfaces).
    std::tuple<std::int64_t, std::int64_t, std::int64_t> _get_c_interfaces_counts(
        SoftwareReportData& package_data) const;
    // External interface names and the other entries, in order.
    static std::pair<std::set<base::json::Value>, base::json::Value> _process_c_cpp_external_interface(
        const base::json::Value& c_cpp_interfaces);
    // Names of the "changed" entries and of the "removed" entries.
    static std::pair<std::set<base::json::Value>, std::set<base::json::Value>> _get_c_interface_change_and_defect_count(
        const base::json::Value& c_cpp_interfaces);
    static std::int64_t _get_dependent_count(const SoftwareReportData& package_data);
    static std::int64_t _get_package_pend_count(const SoftwareReportData& package_data);
    std::int64_t _get_external_interfaces_count() const;
    std::int64_t _get_interface_pend_count() const;
    static std::string _get_c_interface_compatibility_percent(const CCountInfo& count_info);
    // Works from the record passed in, so its counts must be filled before the percentage texts
    // are made and stored in that same record.
    static std::string _get_interface_compatibility_percent(const CountInfo& count_info);
    static std::string _get_dependent_compatibility_percent(const CountInfo& count_info);

  private:
    std::optional<std::vector<SoftwareReportData>> package_;
    std::optional<Summary> summary_;
    std::optional<CountInfo> count_info_;
    std::optional<CCountInfo> c_count_info_;
    std::optional<JavaCountInfo> java_count_info_;
    std::optional<JdkCountInfo> jdk_count_info_;
};

}  // namespace vx::probe::report

namespace vx::probe {
using report::ReportData;
using report::SoftwareAnalyseResult;
using report::SoftwareReportData;
using report::Suggestion;
}  // namespace vx::probe
