/*
 * Collects the verdicts of a package comparison and turns them into the JSON report. The add
 * methods share one helper that appends an item and counts a false verdict, so lists and
 * difference counters grow together. The distinct-name counts and the job id are filled only by
 * write_summary, which has to run after the last item is added and before to_json, because to_json
 * copies the summary as it stands.
 */
#include "uplift_probe/integrity/integrity_check_result.hpp"

#include <set>

#include "uplift_probe/tool/utils.hpp"

namespace vx::probe::integrity {

namespace json = base::json;

// Normalising here gives every list one spelling of a name, so write_summary does not count
// "a-1-1.noarch.rpm" and "a-1-1.noarch" as two packages.
CompareItem::CompareItem(std::string_view ori_pkg_name, std::string_view check_upgrade_pkg_name,
                         std::string_view system_upgrade_pkg_name, bool conclusion)
    : original(remove_rpm_after_package_name(ori_pkg_name)),
      check_upgrade(remove_rpm_after_package_name(check_upgrade_pkg_name)),
      system_upgrade(remove_rpm_after_package_name(system_upgrade_pkg_name)),
      conclusion(conclusion) {}

// A form the package does not have is written as an empty string; its key is not left out.
json::Value CompareItem::to_json() const {
    json::Value item = json::Value::object();
    item["original"] = original;
    item["check_upgrade"] = check_upgrade;
    item["system_upgrade"] = system_upgrade;
    item["conclusion"] = conclusion;
    return item;
}

namespace {

// The list and the counter come in separately, so a caller must pass the pair of one category or
// the report's counts no longer match its lists.
void add_item(std::vector<CompareItem>& list, std::int64_t& diff_num, std::string_view ori_pkg_name,
              std::string_view check_upgrade_pkg_name, std::string_view system_upgrade_pkg_name, bool conclusion) {
    list.emplace_back(ori_pkg_name, check_upgrade_pkg_name, system_upgrade_pkg_name, conclusion);
    if (!conclusion)
        ++diff_num;
}

// Starts from an array value, so a category without items is still written as an empty list.
json::Value items_json(const std::vector<CompareItem>& items) {
    json::Value list = json::Value::array();
    for (const CompareItem& item : items)
        list.push_back(item.to_json());
    return list;
}

}  // namespace

// Only the original form is filled, so kept packages add to ori_pkg_num but not to the planned or
// installed name counts.
void IntegrityCheckResult::add_reserved_item(std::string_view ori_pkg_name, bool conclusion) {
    add_item(compare.reserved, summary.reserved_diff_num, ori_pkg_name, "", "", conclusion);
}

// One call stands for one source and target pair: a source with two missing targets gives two
// items and two differences, yet counts as one original name.
void IntegrityCheckResult::add_upgrade_item(std::string_view ori_pkg_name, std::string_view check_upgrade_pkg_name,
                                            std::string_view system_upgrade_pkg_name, bool conclusion) {
    add_item(compare.upgrade, summary.upgrade_diff_num, ori_pkg_name, check_upgrade_pkg_name, system_upgrade_pkg_name,
             conclusion);
}

void IntegrityCheckResult::add_delete_item(std::string_view ori_pkg_name, std::string_view check_upgrade_pkg_name,
                                           std::string_view system_upgrade_pkg_name, bool conclusion) {
    add_item(compare.delete_, summary.delete_diff_num, ori_pkg_name, check_upgrade_pkg_name, system_upgrade_pkg_name,
             conclusion);
}

void IntegrityCheckResult::add_extra_item(std::string_view ori_pkg_name, std::string_view check_upgrade_pkg_name,
                                          std::string_view system_upgrade_pkg_name, bool conclusion) {
    add_item(compare.extra, summary.extra_diff_num, ori_pkg_name, check_upgrade_pkg_name, system_upgrade_pkg_name,
             conclusion);
}

void IntegrityCheckResult::write_summary(std::string_view job_id) {
    summary.job_id = std::string(job_id);
    std::set<std::string, std::less<>> originals;
    std::set<std::string, std::less<>> check_upgrades;
    std::set<std::string, std::less<>> system_upgrades;
    // The loop goes over addresses because an initializer list of the vectors themselves would
    // copy all of them.
    for (const auto* list : {&compare.reserved, &compare.upgrade, &compare.delete_, &compare.extra}) {
        for (const CompareItem& item : *list) {
            // An empty string means the item lacks this form, and counting it would add one
            // phantom package. Items (a, b, b) and (a, c, "") give 1 original, 2 planned and 1
            // installed name.
            if (!item.original.empty())
                originals.insert(item.original);
            if (!item.check_upgrade.empty())
                check_upgrades.insert(item.check_upgrade);
            if (!item.system_upgrade.empty())
                system_upgrades.insert(item.system_upgrade);
        }
    }
    // The counts are assigned, not added up, so calling this again after more items gives correct
    // totals.
    summary.ori_pkg_num = static_cast<std::int64_t>(originals.size());
    summary.check_upgrade_pkg_num = static_cast<std::int64_t>(check_upgrades.size());
    summary.system_upgrade_pkg_num = static_cast<std::int64_t>(system_upgrades.size());
}

json::Value IntegrityCheckResult::to_json() const {
    json::Value summary_json = json::Value::object();
    summary_json["reserved_diff_num"] = summary.reserved_diff_num;
    summary_json["upgrade_diff_num"] = summary.upgrade_diff_num;
    summary_json["delete_diff_num"] = summary.delete_diff_num;
    summary_json["extra_diff_num"] = summary.extra_diff_num;
    summary_json["ori_pkg_num"] = summary.ori_pkg_num;
    summary_json["check_upgrade_pkg_num"] = summary.check_upgrade_pkg_num;
    summary_json["system_upgrade_pkg_num"] = summary.system_upgrade_pkg_num;
    summary_json["job_id"] = summary.job_id;

    json::Value compare_json = json::Value::object();
    compare_json["reserved"] = items_json(compare.reserved);
    compare_json["upgrade"] = items_json(compare.upgrade);
    // The member carries an underscore because delete is a C++ keyword; the report's key does not.
    compare_json["delete"] = items_json(compare.delete_);
    compare_json["extra"] = items_json(compare.extra);

    json::Value result = json::Value::object();
    result["summary"] = std::move(summary_json);
    result["compare"] = std::move(compare_json);
    return result;
}

}  // namespace vx::probe::integrity
