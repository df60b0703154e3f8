#pragma once

// The record of an integrity check: every compared package in up to three forms (before the
// upgrade, as planned, as installed) with a verdict, in four categories, and a summary that
// counts the differences per category and the distinct names per form. Items are only ever
// appended; nothing here fails for string names and boolean verdicts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace vx::probe::integrity {

struct CompareItem {
    // Each name is trimmed of white space at both ends and loses a trailing ".rpm".
    CompareItem(std::string_view ori_pkg_name, std::string_view check_upgrade_pkg_name,
                std::string_view system_upgrade_pkg_name, bool conclusion = true);

    std::string original;
    std::string check_upgrade;
    std::string system_upgrade;
    // true: the host agrees with the plan for this package.
    bool conclusion = true;

    bool operator==(const CompareItem&) const = default;

    // {"original", "check_upgrade", "system_upgrade", "conclusion"}, in this order.
    base::json::Value to_json() const;
};

struct Compare {
    std::vector<CompareItem> reserved;
    std::vector<CompareItem> upgrade;
    std::vector<CompareItem> delete_;  // "delete" in the report
    std::vector<CompareItem> extra;
};

// Named after the report's member; unrelated to the check result's summary record.
struct Summary {
    std::int64_t reserved_diff_num = 0;
    std::int64_t upgrade_diff_num = 0;
    std::int64_t delete_diff_num = 0;
    std::int64_t extra_diff_num = 0;
    std::int64_t ori_pkg_num = 0;
    std::int64_t check_upgrade_pkg_num = 0;
    std::int64_t system_upgrade_pkg_num = 0;
    std::string job_id;
};

class IntegrityCheckResult {
  public:
    // Each appends one item to its category, whatever the verdict; a false verdict also raises
    // the category's difference counter by one.
    void add_reserved_item(std::string_view ori_pkg_name, bool conclusion);
    void add_upgrade_item(std::string_view ori_pkg_name, std::string_view check_upgrade_pkg_name,
                          std::string_view system_upgrade_pkg_name, bool conclusion);
    void add_delete_item(std::string_view ori_pkg_name, std::string_view check_upgrade_pkg_name,
                         std::string_view system_upgrade_pkg_name, bool conclusion);
    void add_extra_item(std::string_view ori_pkg_name, std::string_view check_upgrade_pkg_name,
                        std::string_view system_upgrade_pkg_name, bool conclusion);

    // Sets the job id and recounts the distinct non-empty names of each form over all four
    // lists; the difference counters stay as they are.
    void write_summary(std::string_view job_id);

    // {"summary": {...}, "compare": {"reserved", "upgrade", "delete", "extra"}}.
    base::json::Value to_json() const;

    Summary summary;
    Compare compare;
};

}  // namespace vx::probe::integrity
