/*
 * Reads a check result held in memory and decides whether it may be used. The summary fault test
 * and the verdict test are separate: the first looks for a missing summary or job_id, the second
 * reduces the record to a verdict text and two counts, which the refusal then puts into words.
 * Each lookup checks the kind of value first, so a record of unexpected shape gives empty answers,
 * not an exception.
 */
#include "upgrade/common/check_verdict.hpp"

#include "uplift_probe/datastruct/probe_outcome_record.hpp"

namespace vx::upgrade {

namespace {

// Absent, null, false, zero, or an empty text, object or array.
bool is_empty(const base::json::Value* value) {
    if (value == nullptr || value->is_null())
        return true;
    if (value->is_boolean())
        return !value->get<bool>();
    if (value->is_number())
        return value->get<double>() == 0;
    if (value->is_string())
        return value->get_ref<const std::string&>().empty();
    return value->empty();
}

// The pointer leads into the given object and holds only as long as that object lives unchanged.
const base::json::Value* member(const base::json::Value& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::optional<SummaryFault> check_result_summary_fault(const base::json::Value& record) {
    const base::json::Value* summary = member(record, "summary");
    if (is_empty(summary))
        return SummaryFault{"check result data is illegal", "has no summary, or an empty one"};
    // A summary that is not empty but no object, such as a plain text, passes here without a
    // job_id test.
    if (summary->is_object() && is_empty(member(*summary, "job_id")))
        return SummaryFault{"there is no job_id key in check result", "has no job_id in its summary"};
    return std::nullopt;
}

CheckVerdict check_verdict(const base::json::Value& record) {
    CheckVerdict verdict;
    if (!record.is_object())
        return verdict;
    if (const auto summary = record.find("summary"); summary != record.end() && summary->is_object())
        if (const auto result = summary->find("result"); result != summary->end() && result->is_string())
            verdict.verdict = result->get<std::string>();
    if (const auto findings = record.find("error_information"); findings != record.end() && findings->is_array()) {
        verdict.findings = findings->size();
        // Entries of another shape still count as findings but never as high: with HIGH being 3,
        // [{"level": 3}, {"level": "3"}, 7] gives 3 findings and 1 high.
        for (const auto& finding : *findings)
            if (finding.is_object())
                if (const auto level = finding.find("level"); level != finding.end() && level->is_number_integer())
                    verdict.high += level->get<std::int64_t>() == probe::CheckResultData::HIGH;
    }
    return verdict;
}

std::string verdict_words(const CheckVerdict& verdict) {
    const std::string said = verdict.verdict.empty() ? std::string("no verdict (summary.result is missing)")
                                                     : "the verdict \"" + verdict.verdict + "\" (summary.result)";
    return said + " and " + std::to_string(verdict.findings) + (verdict.findings == 1 ? " finding" : " findings") +
           " in error_information (" + std::to_string(verdict.high) + " high)";
}

std::optional<std::string> check_result_refusal(const base::json::Value& record, const std::string& path) {
    const CheckVerdict verdict = check_verdict(record);
    // The verdict text alone decides, by exact comparison. High findings beside a "success" do not
    // refuse the record; they are only named in the message when the verdict is another one or
    // missing.
    if (verdict.verdict == probe::CheckResultData::SUCCESS)
        return std::nullopt;
    return "the check result " + path + " has " + verdict_words(verdict) +
           ": pre-upgrade takes only a check result whose verdict is \"success\"";
}

}  // namespace vx::upgrade
