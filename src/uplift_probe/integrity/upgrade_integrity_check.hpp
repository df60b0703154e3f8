#pragma once

// The integrity check of an upgraded host: compares the packages that the check result recorded
// before the upgrade, the upgrade it planned and the packages `rpm -qa` lists now, category by
// category (reserved, planned upgrades, extra installs, deletions, then whatever none of those
// judged), and writes integrity_check_result-<job>.json into the job's folder under the output
// folder (0640 in a folder of 0750, replaced atomically).
//
// Failures, all BaseCustomException and all before anything is written:
// - the check result cannot be read ("file <path> not exists"), is not JSON, or does not have the
//   shape the check reads (an object; "summary" an object with a string "job_id"; the package
//   lists arrays of strings; "src_to_dest_pkg" and "error_information" arrays of objects;
//   "dest_low_version_pkg" an array of pairs of strings). A missing or null list reads as empty.
// - the job id is not one plain name (letters, digits, ".", "_", "-"; not "." or "..");
// - `rpm -qa` cannot be started, does not finish within Options::listing_time_limit, ends with
//   a status other than 0, or lists no package. The check result is read first, so `rpm` is not
//   run when it fails.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/process_policy.hpp"
#include "collect/collect_tool/command.hpp"
#include "common/constants/paths.hpp"
#include "common/rpm_query.hpp"
#include "uplift_probe/datastruct/probe_outcome_record.hpp"
#include "uplift_probe/integrity/integrity_check_result.hpp"

namespace vx::probe::integrity {

// Names in the order they were appended, duplicates kept, with a membership test by whole string.
class NameList {
  public:
    void append(std::string name);
    // Appends the name unless the list holds it already.
    void append_once(std::string name);
    bool contains(std::string_view name) const { return index_.find(name) != index_.end(); }
    const std::vector<std::string>& items() const { return items_; }
    bool empty() const { return items_.empty(); }

  private:
    std::vector<std::string> items_;
    std::set<std::string, std::less<>> index_;
};

// One item of the plan's src_to_dest_pkg: a source package and its targets as stored.
using PlannedUpgrade = outcome::StoredUpgrade;

class UpgradeIntegrityCheck {
  public:
    static constexpr double kListingTimeLimit = 300;
    // `rpm -qa`, through the collection tools' runner: 300 s (Options::listing_time_limit), the
    // caller's session, utf-8 with undecodable bytes replaced; an exit status other than 0 fails
    // (the check raises its own error for every failure); wait failures raised; failures to run
    // and error output logged on the client log, as every run of that runner is.
    static constexpr base::process::Policy kListingPolicy =
        collect::Command::kStatusPolicy.limited_to(kListingTimeLimit)
            .failing_on(base::process::FailureRule::NonZeroStatus);

    struct Options {
        // The folder that holds one folder per job.
        std::string output_dir = std::string(common::VL_UPGRADE_OUTPUT_DIR);
        // The program that lists the installed packages; "-qa" is appended.
        std::vector<std::string> rpm_argv_prefix = common::rpm::RPM;
        // Seconds the listing may take.
        double listing_time_limit = kListingTimeLimit;
    };

    explicit UpgradeIntegrityCheck(std::string check_result_path);
    UpgradeIntegrityCheck(std::string check_result_path, Options options);

    // Reads the inputs, runs the five comparisons in their order and saves the report; logs
    // "check finished!" at the end. A failure ends the run where it happens.
    void run();

    void _init_parameter();
    void _init_ori_and_check_result();
    void _init_upgrade_result();

    void _check_reserved_pkg();
    void _check_upgrade_pkg();
    void _check_extract_pkg();
    void _check_delete_pkg();
    void _check_unprocessed_pkg();

    // Writes the report and returns nothing; the path is `report_path()`.
    void _save_result();
    // The closing line after "check finished!": the differences per category, how many planned
    // target packages are installed, and the result file; warns first when none of them is (a
    // host that was never upgraded).
    std::string verdict_line() const;
    std::string report_path() const;

    // The src_pkg of the first src_to_dest_pkg item whose dest_pkg list holds the name exactly
    // (as stored, ".rpm" and all); "" when none does.
    std::string _find_ori_pkg_name_by_upgrade(std::string_view check_upgrade_pkg_name) const;

    // The full name without its last two "-"-separated pieces (bash-5.1.8-6.x86_64: bash);
    // "" for a name of fewer than three pieces.
    static std::string short_name(std::string_view full_name);

    std::string check_result_path;
    // The check result as stored, read with the refuse rule.
    outcome::CheckResultData check_result = outcome::CheckResultData::from_stored(base::json::Value::object());
    std::map<std::string, std::string, std::less<>> original_system_package_map;
    std::vector<std::string> original;
    std::map<std::string, std::string, std::less<>> system_upgrade_package_map;
    NameList system_upgrade;
    NameList processed_system_upgrade;
    NameList processed_original;
    NameList low_version_source;
    NameList conflict_package_target;
    std::string job_id;
    IntegrityCheckResult integrity_check_result;
    // The names of src_pre_delete_pkg, then src_post_delete_pkg, as stored; each once, in the
    // order first met.
    NameList delete_packages;

    // The parts of the plan that the comparisons walk, read from check_result.
    std::vector<std::string> src_reserve_pkg;
    NameList src_pre_delete_pkg;
    std::vector<PlannedUpgrade> src_to_dest_pkg;
    std::vector<std::pair<std::string, std::string>> dest_low_version_pkg;
    std::vector<std::string> dest_extra_install_pkg;

  private:
    // The fields the comparisons walk; a value of the wrong shape raises outcome::StoredShapeError.
    void _read_check_result();
    Options options_;
};

}  // namespace vx::probe::integrity
