// The verdict of a check result (check_result-<uuid>.json) as the in-place road reads it: its
// summary.result and the findings of error_information. A pre-upgrade takes only a check result
// whose verdict is "success"; it judges that before it changes anything. Pure functions: nothing
// is read from or written to a file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace vx::upgrade {

struct CheckVerdict {
    // summary.result when it is a text; empty when summary or result is missing or not a text.
    std::string verdict;
    // The entries of error_information, and those of level 3 (high: they fail the check).
    std::size_t findings = 0;
    std::size_t high = 0;
};

CheckVerdict check_verdict(const base::json::Value& record);

// The verdict and the findings in words: "the verdict \"failed\" (summary.result) and 3 findings in
// error_information (2 high)"; a missing verdict reads "no verdict (summary.result is missing)".
std::string verdict_words(const CheckVerdict& verdict);

// The target system check's own refusals of the check result's summary, in its words: "check
// result data is illegal" when the summary is missing or empty (absent, null, false, zero, or an
// empty text, object or array), "there is no job_id key in check result" when it is an object
// whose job_id is so; nothing otherwise (a summary or job_id of another kind is that check's to
// refuse). pre-upgrade judges them first, before the verdict.
struct SummaryFault {
    std::string text;
    // For a closing line: "has no summary, or an empty one", "has no job_id in its summary".
    std::string cause;
};
std::optional<SummaryFault> check_result_summary_fault(const base::json::Value& record);

// Why pre-upgrade refuses the check result at `path`, or nothing when its verdict is "success":
// "the check result PATH has WORDS: pre-upgrade takes only a check result whose verdict is
// \"success\"".
std::optional<std::string> check_result_refusal(const base::json::Value& record, const std::string& path);

}  // namespace vx::upgrade
