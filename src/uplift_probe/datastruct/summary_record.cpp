/*
 * Holds the records of a compatibility report, turns them to and from JSON, and works out the
 * report's counts and percentages. Plain values sit in fields_, while nested records sit in typed
 * optionals beside a null placeholder under the same key; to_json() lays the typed ones over the
 * placeholders. add_package_data() drives the calculation: it stores the package, then derives the
 * C counts, the overall counts and the summary, in that order because the overall counts read the
 * C ones. is_software_uncompatible() reads the finished counts.
 */
#include "uplift_probe/datastruct/summary_record.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/text.hpp"
#include "uplift_probe/component/common_attribute.hpp"

namespace vx::probe::report {

namespace json = base::json;
using record_detail::children_json;
using record_detail::load_child;
using record_detail::load_children;
using record_detail::typed_child;

namespace {

// Python's int() of a count as it may stand in a record.
std::int64_t as_int(const json::Value& value) {
    // Booleans are not integers to the JSON type, so they get a branch of their own below.
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    // Cuts toward zero: 3.9 gives 3 and -3.9 gives -3.
    if (value.is_number_float())
        return static_cast<std::int64_t>(std::trunc(value.get<double>()));
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    // Surrounding blanks are allowed, other trailing text is not: " 12 " gives 12, but "12a" stops
    // with used = 2 of 3 characters and throws. Text without leading digits makes stoll throw
    // invalid_argument itself, and a number too large for it throws out_of_range.
    if (value.is_string()) {
        const std::string text = base::text::strip(value.get<std::string>());
        std::size_t used = 0;
        const long long parsed = std::stoll(text, &used, 10);
        if (used != text.size())
            throw std::invalid_argument("invalid literal for int() with base 10: " + text);
        return parsed;
    }
    // Null, arrays and objects end here; a missing count is not taken as zero.
    throw std::invalid_argument(std::string("int() argument must be a string or a number, not ") + value.type_name());
}

}  // namespace

Summary::Summary() : Record("Summary") {
    fields_["software"] = "";
    fields_["src_os"] = "";
    fields_["target_os"] = "";
    fields_["arch"] = "";
    fields_["assessment_item"] = "";
    // Starts as the integer 0; _generate_summary_data() later stores seconds with a fraction here.
    fields_["runtime"] = 0;
    fields_["generate_time"] = "";
}
Summary Summary::from_json(const json::Value& fields) {
    return loaded<Summary>(fields);
}

CountInfo::CountInfo() : Record("CountInfo") {
    fields_["dependent_count"] = 0;
    fields_["package_pend_count"] = 0;
    fields_["external_interfaces_count"] = 0;
    fields_["interface_pend_count"] = 0;
    // The counts are numbers but both percentages are text, empty until
    // _generate_count_info_data() fills them.
    fields_["interface_compatibility_percent"] = "";
    fields_["dependent_compatibility_percent"] = "";
}
CountInfo CountInfo::from_json(const json::Value& fields) {
    return loaded<CountInfo>(fields);
}

CCountInfo::CCountInfo() : Record("CCountInfo") {
    fields_["compatibility"] = "";
    fields_["external_interfaces_count"] = 0;
    fields_["interface_change_count"] = 0;
    fields_["interface_defect_count"] = 0;
}
CCountInfo CCountInfo::from_json(const json::Value& fields) {
    return loaded<CCountInfo>(fields);
}

JavaCountInfo::JavaCountInfo() : Record("JavaCountInfo") {
    fields_["compatibility"] = "";
    fields_["external_interfaces_count"] = 0;
    fields_["interface_defect_count"] = 0;
}
JavaCountInfo JavaCountInfo::from_json(const json::Value& fields) {
    return loaded<JavaCountInfo>(fields);
}

JdkCountInfo::JdkCountInfo() : Record("JdkCountInfo") {
    // Unlike the C and Java records, this one starts as fully compatible. add_package_data() does
    // not touch it, so the value stands unless something else sets it.
    fields_["compatibility"] = "100%";
    fields_["jdk_interfaces_count"] = 0;
    fields_["interfaces_change_count"] = 0;
    fields_["interfaces_defect_count"] = 0;
}
JdkCountInfo JdkCountInfo::from_json(const json::Value& fields) {
    return loaded<JdkCountInfo>(fields);
}

Suggestion::Suggestion() : Record("Suggestion") {
    fields_["rebuild"] = json::Value::array();
    fields_["use_qz"] = json::Value::array();
    fields_["missing"] = json::Value::array();
}
Suggestion Suggestion::from_json(const json::Value& fields) {
    return loaded<Suggestion>(fields);
}

SoftwareAnalyseResult::SoftwareAnalyseResult() : Record("SoftwareAnalyseResult") {
    fields_["sub_dep"] = json::Value::array();
    fields_["target_package_name"] = "";
    fields_["conclusion_level"] = 999;
    fields_["conclusion"] = "";
    fields_["package_name"] = "";
}
SoftwareAnalyseResult SoftwareAnalyseResult::from_json(const json::Value& fields) {
    return loaded<SoftwareAnalyseResult>(fields);
}

// ---- package data ----

SoftwareReportData::SoftwareReportData() : Record("SoftwareReportData") {
    // The children start present but empty, so a new record writes an empty list or a default
    // suggestion. With an empty optional, to_json() would leave the null placeholder in the
    // output.
    dep_package_.emplace();
    unrecognized_.emplace();
    suggestion_.emplace();
    fields_["src_pkg"] = "";
    fields_["target_pkg"] = "";
    // These nulls only mark the keys as present, which to_json() checks before it writes a child;
    // the real values are in the optionals.
    fields_["dep_package"] = nullptr;
    fields_["unrecognized"] = nullptr;
    fields_["suggestion"] = nullptr;
    fields_["jdk"] = json::Value::array();
    fields_["java"] = json::Value::array();
}

SoftwareReportData SoftwareReportData::from_json(const json::Value& fields) {
    auto record = loaded<SoftwareReportData>(fields);
    // Replaces the empty children made by the constructor with those built from `fields`, so the
    // defaults do not pass for loaded data.
    record.dep_package_ = load_children<SoftwareAnalyseResult>(fields, "dep_package", "SoftwareReportData");
    record.unrecognized_ = load_children<SoftwareAnalyseResult>(fields, "unrecognized", "SoftwareReportData");
    record.suggestion_ = load_child<Suggestion>(fields, "suggestion");
    return record;
}

// Works on a copy of fields_, so the placeholders in the record itself stay null. A child is
// written only when its optional has a value and its key exists: a key absent from fields_ is not
// brought back, and an empty optional leaves whatever fields_ holds.
json::Value SoftwareReportData::to_json() const {
    json::Value out = fields_;
    if (dep_package_ && out.contains("dep_package"))
        out["dep_package"] = children_json(*dep_package_);
    if (unrecognized_ && out.contains("unrecognized"))
        out["unrecognized"] = children_json(*unrecognized_);
    if (suggestion_ && out.contains("suggestion"))
        out["suggestion"] = suggestion_->to_json();
    return out;
}

std::vector<SoftwareAnalyseResult>& SoftwareReportData::dep_package() {
    return typed_child(dep_package_, *this, "dep_package");
}
const std::vector<SoftwareAnalyseResult>& SoftwareReportData::dep_package() const {
    return typed_child(dep_package_, *this, "dep_package");
}
std::vector<SoftwareAnalyseResult>& SoftwareReportData::unrecognized() {
    return typed_child(unrecognized_, *this, "unrecognized");
}
const std::vector<SoftwareAnalyseResult>& SoftwareReportData::unrecognized() const {
    return typed_child(unrecognized_, *this, "unrecognized");
}
Suggestion& SoftwareReportData::suggestion() {
    return typed_child(suggestion_, *this, "suggestion");
}
const Suggestion& SoftwareReportData::suggestion() const {
    return typed_child(suggestion_, *this, "suggestion");
}

// ---- the report ----

ReportData::ReportData() : Record("ReportData") {
    // As in SoftwareReportData, the children exist from the start. The Java and JDK counts
    // therefore read as zero in the sums of a new report, even when nobody has filled them in.
    package_.emplace();
    summary_.emplace();
    count_info_.emplace();
    c_count_info_.emplace();
    java_count_info_.emplace();
    jdk_count_info_.emplace();
    for (const char* name : {"package", "summary", "count_info", "c_count_info", "java_count_info", "jdk_count_info"}) {
        fields_[name] = nullptr;
    }
}

ReportData ReportData::from_json(const json::Value& fields) {
    auto record = loaded<ReportData>(fields);
    // Each child the constructor made is replaced here. A new child record needs its line here, in
    // to_json() and in the constructor, or it is lost on one of the ways.
    record.package_ = load_children<SoftwareReportData>(fields, "package", "ReportData");
    record.summary_ = load_child<Summary>(fields, "summary");
    record.count_info_ = load_child<CountInfo>(fields, "count_info");
    record.c_count_info_ = load_child<CCountInfo>(fields, "c_count_info");
    record.java_count_info_ = load_child<JavaCountInfo>(fields, "java_count_info");
    record.jdk_count_info_ = load_child<JdkCountInfo>(fields, "jdk_count_info");
    return record;
}

// Follows the same rule as SoftwareReportData::to_json(): both the typed value and the key must be
// there for a child to be written.
json::Value ReportData::to_json() const {
    json::Value out = fields_;
    if (package_ && out.contains("package"))
        out["package"] = children_json(*package_);
    if (summary_ && out.contains("summary"))
        out["summary"] = summary_->to_json();
    if (count_info_ && out.contains("count_info"))
        out["count_info"] = count_info_->to_json();
    if (c_count_info_ && out.contains("c_count_info"))
        out["c_count_info"] = c_count_info_->to_json();
    if (java_count_info_ && out.contains("java_count_info"))
        out["java_count_info"] = java_count_info_->to_json();
    if (jdk_count_info_ && out.contains("jdk_count_info"))
        out["jdk_count_info"] = jdk_count_info_->to_json();
    return out;
}

std::vector<SoftwareReportData>& ReportData::package() {
    return typed_child(package_, *this, "package");
}
const std::vector<SoftwareReportData>& ReportData::package() const {
    return typed_child(package_, *this, "package");
}
const Summary& ReportData::summary() const {
    return typed_child(summary_, *this, "summary");
}
const CountInfo& ReportData::count_info() const {
    return typed_child(count_info_, *this, "count_info");
}
const CCountInfo& ReportData::c_count_info() const {
    return typed_child(c_count_info_, *this, "c_count_info");
}
const JavaCountInfo& ReportData::java_count_info() const {
    return typed_child(java_count_info_, *this, "java_count_info");
}
const JdkCountInfo& ReportData::jdk_count_info() const {
    return typed_child(jdk_count_info_, *this, "jdk_count_info");
}

void ReportData::add_package_data(SoftwareReportData package_data, const std::string& software_name,
                                  double start_time) {
    // The clock is read once, so the run time and the time stamp in the summary refer to the same
    // moment.
    add_package_data(std::move(package_data), software_name, start_time, now_seconds());
}

void ReportData::add_package_data(SoftwareReportData package_data, const std::string& software_name, double start_time,
                                  double now) {
    package().push_back(std::move(package_data));
    // Passes the stored package, not a copy, because the count also strips entries from it and the
    // report must show the stripped form. If this throws, the package stays in the list while the
    // earlier counts are kept.
    CCountInfo c_counts = _generate_c_count_info_data(package().back());
    // to_json() leaves out a child whose key is missing, so the key is put back first. Without
    // this, a report that lacked it would compute the counts but not write them.
    if (!has("c_count_info"))
        fields_["c_count_info"] = nullptr;
    c_count_info_ = std::move(c_counts);
    // Must come after c_count_info_ is set: the interface sums read it through c_count_info(), and
    // would otherwise use the values from before this package.
    CountInfo counts = _generate_count_info_data();
    if (!has("count_info"))
        fields_["count_info"] = nullptr;
    count_info_ = std::move(counts);
    Summary summary_record = _generate_summary_data(software_name, start_time, now);
    if (!has("summary"))
        fields_["summary"] = nullptr;
    summary_ = std::move(summary_record);
}

// Splits the entries by their first element. ["elf_external_interface", "a", "b"] adds a and b to
// the set, where duplicates fall together; other entries go to the returned list unchanged and in
// order. An entry that is empty or not an array makes at(0) throw.
std::pair<std::set<json::Value>, json::Value> ReportData::_process_c_cpp_external_interface(
    const json::Value& c_cpp_interfaces) {
    std::set<json::Value> external;
    json::Value others = json::Value::array();
    for (const auto& entry : c_cpp_interfaces) {
        if (entry.at(0) == "elf_external_interface") {
            for (std::size_t i = 1; i < entry.size(); ++i)
                external.insert(entry[i]);
        } else {
            others.push_back(entry);
        }
    }
    return {std::move(external), std::move(others)};
}

// Takes the name from the third element, so a "changed" or "removed" entry with fewer than three
// makes at(2) throw. Entries of other kinds are skipped. A name listed under both kinds lands in
// both sets and so counts twice in the pending sum.
std::pair<std::set<json::Value>, std::set<json::Value>> ReportData::_get_c_interface_change_and_defect_count(
    const json::Value& c_cpp_interfaces) {
    std::set<json::Value> changed;
    std::set<json::Value> removed;
    for (const auto& entry : c_cpp_interfaces) {
        const json::Value& kind = entry.at(0);
        if (kind == "changed") {
            changed.insert(entry.at(2));
        } else if (kind == "removed") {
            removed.insert(entry.at(2));
        }
    }
    return {std::move(changed), std::move(removed)};
}

// Counts distinct names over the whole package and, on the way, rewrites each sub-dependency's
// "C/C++" list without its external interface entries. It is therefore not repeatable: a second
// call on the same package finds no such entries and gives 0 for the external count. The result is
// ordered external, changed, removed.
std::tuple<std::int64_t, std::int64_t, std::int64_t> ReportData::_get_c_interfaces_counts(
    SoftwareReportData& package_data) const {
    // These sets span both result lists, so a name removed in two sub-dependencies counts once.
    std::set<json::Value> changed;
    std::set<json::Value> removed;
    std::set<json::Value> external;
    for (auto* results : {&package_data.dep_package(), &package_data.unrecognized()}) {
        for (auto& result : *results) {
            for (auto& sub_dep : result.sub_dep()) {
                // Thrown midway: sub-dependencies handled before this one have already been
                // rewritten.
                if (!sub_dep.is_object())
                    throw RecordShapeError("a sub-dependency must be a map");
                const auto found = sub_dep.find("C/C++");
                // A copy, so the list can be replaced below while its entries are still in use. A
                // missing key counts as an empty list, and the sub-dependency then gains an empty
                // "C/C++" list.
                const json::Value interfaces = found == sub_dep.end() ? json::Value::array() : *found;
                auto [names, others] = _process_c_cpp_external_interface(interfaces);
                sub_dep["C/C++"] = others;
                auto [changed_names, removed_names] = _get_c_interface_change_and_defect_count(others);
                changed.insert(changed_names.begin(), changed_names.end());
                removed.insert(removed_names.begin(), removed_names.end());
                external.insert(names.begin(), names.end());
            }
        }
    }
    return {static_cast<std::int64_t>(external.size()), static_cast<std::int64_t>(changed.size()),
            static_cast<std::int64_t>(removed.size())};
}

CCountInfo ReportData::_generate_c_count_info_data(SoftwareReportData& package_data) const {
    CCountInfo count_info;
    const auto [external, changed, removed] = _get_c_interfaces_counts(package_data);
    count_info.set("external_interfaces_count", external);
    count_info.set("interface_change_count", changed);
    count_info.set("interface_defect_count", removed);
    // Reads the change and defect counts back from count_info, so they must be set before this
    // line.
    count_info.set("compatibility", _get_c_interface_compatibility_percent(count_info));
    return count_info;
}

CountInfo ReportData::_generate_count_info_data() const {
    // Reads the first package, whichever one was added last. at(0) throws on an empty list, which
    // is why add_package_data() appends before it calls this.
    const SoftwareReportData& first = package().at(0);
    CountInfo count_info;
    count_info.set("dependent_count", _get_dependent_count(first));
    count_info.set("package_pend_count", _get_package_pend_count(first));
    count_info.set("external_interfaces_count", _get_external_interfaces_count());
    count_info.set("interface_pend_count", _get_interface_pend_count());
    // Both percentages are derived from counts set above: this one from interface_pend_count, the
    // next from dependent_count and package_pend_count. Moved up, they would see the zeros of a
    // new record.
    count_info.set("interface_compatibility_percent", _get_interface_compatibility_percent(count_info));
    count_info.set("dependent_compatibility_percent", _get_dependent_compatibility_percent(count_info));
    return count_info;
}

Summary ReportData::_generate_summary_data(const std::string& software_name, double start_time, double now) {
    const CommonAttribute& shared = shared_trait();
    Summary summary_record;
    summary_record.set("software", software_name);
    summary_record.set("src_os", shared.src_os_name);
    summary_record.set("target_os", shared.target_os_name);
    summary_record.set("arch", shared.os_arch);
    summary_record.set("assessment_item", std::string(Summary::ASSESSMENT_ITEM));
    // Both times are in seconds and must come from the same clock. A start of 100 and a now of
    // 102.3456 give 2.346.
    summary_record.set("runtime", base::text::round_half_even(now - start_time, 3));
    summary_record.set("generate_time", local_time_stamp(now));
    return summary_record;
}

// The unrecognized results count as one dependency together, however many there are: 4 recognized
// and 3 unrecognized give 5.
std::int64_t ReportData::_get_dependent_count(const SoftwareReportData& package_data) {
    return static_cast<std::int64_t>(package_data.dep_package().size()) + (package_data.unrecognized().empty() ? 0 : 1);
}

std::int64_t ReportData::_get_package_pend_count(const SoftwareReportData& package_data) {
    // The unrecognized group weighs 1 here as in _get_dependent_count(), which keeps the pending
    // count from exceeding the dependent count.
    std::int64_t count = package_data.unrecognized().empty() ? 0 : 1;
    for (const auto& result : package_data.dep_package()) {
        const json::Value& conclusion = result.get("conclusion");
        // Compared as JSON values, so the text must match exactly, and a conclusion that is not a
        // string simply does not count.
        if (conclusion == "check needed" || conclusion == "missing")
            ++count;
    }
    return count;
}

// Adds the C, JDK and Java records as they stand; only the C one has been renewed by
// add_package_data().
std::int64_t ReportData::_get_external_interfaces_count() const {
    return c_count_info().external_interfaces_count() + jdk_count_info().jdk_interfaces_count() +
           java_count_info().external_interfaces_count();
}

// Changed and defective interfaces weigh the same; the Java record has only a defect count to add.
std::int64_t ReportData::_get_interface_pend_count() const {
    return c_count_info().interface_change_count() + c_count_info().interface_defect_count() +
           jdk_count_info().interfaces_change_count() + jdk_count_info().interfaces_defect_count() +
           java_count_info().interface_defect_count();
}

// All or nothing, with no share in between: one changed or removed interface gives "0", which
// carries no percent sign.
std::string ReportData::_get_c_interface_compatibility_percent(const CCountInfo& count_info) {
    return count_info.interface_change_count() + count_info.interface_defect_count() > 0 ? "0" : "100%";
}

std::string ReportData::_get_interface_compatibility_percent(const CountInfo& count_info) {
    return count_info.interface_pend_count() > 0 ? "0" : "100%";
}

std::string ReportData::_get_dependent_compatibility_percent(const CountInfo& count_info) {
    const std::int64_t dependent = count_info.dependent_count();
    // No dependencies means nothing is pending; this also avoids the division by zero below.
    if (dependent == 0)
        return "100%";
    const double pending = static_cast<double>(count_info.package_pend_count());
    const double share = 100.0 - pending / static_cast<double>(dependent) * 100.0;
    // Ties go to the even number: 3 pending of 8 is 62.5 and gives "62%", while 1 of 8 is 87.5 and
    // gives "88%". An ordinary case, 2 pending of 5, gives "60%".
    const double rounded = base::text::round_half_even(share, 0);
    return fmt::format("{}%", static_cast<long long>(rounded));
}

// The counts go through as_int(), so a loaded record may hold them as 3, 3.0 or "3"; a value it
// cannot read throws rather than passing as compatible.
bool ReportData::is_software_uncompatible() const {
    // interface_pend_count as generated here already includes the C, Java and JDK counts, so one
    // removed C interface adds 2. Only zero or not zero matters, so the double count does not
    // change the answer as long as no count is negative. The separate terms still matter for a
    // loaded record whose overall counts do not reflect them.
    const std::int64_t sum =
        as_int(count_info().get("package_pend_count")) + as_int(count_info().get("interface_pend_count")) +
        as_int(c_count_info().get("interface_defect_count")) + as_int(c_count_info().get("interface_change_count")) +
        as_int(java_count_info().get("interface_defect_count")) +
        as_int(jdk_count_info().get("interfaces_defect_count")) +
        as_int(jdk_count_info().get("interfaces_change_count"));
    return sum != 0;
}

}  // namespace vx::probe::report
