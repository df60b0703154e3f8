// The report stage of pre-upgrade: the facts the check stage recorded in the facts file are
// judged against the minimum sizes and the [check] settings of kiv.conf, and every verdict
// becomes one item of the pre-upgrade report. Every line is logged behind "[Report]: ".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/line_files.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/model/report.hpp"

namespace vx::kiv {

// Minimum sizes in MB (MIN_REQ_BACKUP_SPACE is the common library's).
inline constexpr long long MIN_REQ_BOOT_SPACE = 100;
inline constexpr long long MIN_REQ_ROOT_SPACE = 1536;
inline constexpr long long MIN_REQ_MEMORY = 512;
// The lowest minimum that [check] min_req_backup_space may set.
inline constexpr long long MIN_CONF_BACKUP_SPACE = 2048;

inline constexpr std::string_view REPORT_BOOT_SPACE_CHECK_SUCCESS = "check boot available space";
inline constexpr std::string_view REPORT_ROOT_SPACE_CHECK_SUCCESS = "check root available space";
inline constexpr std::string_view REPORT_MEMORY_CHECK_SUCCESS = "check memory info";
inline constexpr std::string_view REPORT_BACKUP_SPACE_CHECK_SUCCESS = "check backup available space";
inline constexpr std::string_view REPORT_ARCH_CHECK_SUCCESS = "check arch info";
// Texts of a yes/no confirmation before an upgrade; no stage asks it today.
inline constexpr std::string_view REPORT_QUESTION = "Are you sure to execute upgrade operaton? [Y/N]: ";
inline constexpr std::string_view REPORT_USER_COMFIRMED =
    "System will execute upgrade operaton, please wait for a while";
inline constexpr std::string_view REPORT_USER_DENIED = "Upgrade operation aborted";

// Where the stage reads; tests point the paths into a temporary folder.
struct ReportSources {
    std::string check_result = std::string(COMMON_CHECK_RESULT_PATH);
    std::string kiv_conf = std::string(COMMON_KIV_CONF_PATH);
    std::string getenforce = "/usr/sbin/getenforce";
};

class ForReport {
  public:
    using Check = bool (ForReport::*)();

    // `report` receives the items (not owned; nullptr adds none); `start_check_time` is when
    // the check stage began, in seconds since the epoch. A check of that stage that failed (an
    // item of `report` with the result "fail" here) is the run's cause: a fact that the report
    // then misses is said not to be judged (an info line), not as a second cause.
    ForReport(NormalReport* report, std::optional<double> start_check_time, ReportSources sources = {});

    void clear() { data.clear(); }

    // Adds the key/value lines of `filepath`: "#" comments, "[topic]" lines and blank lines
    // skipped; the key is the text before the first "=", the value the text up to a second "=",
    // both as written; a later line of a key wins. A line without "=" adds nothing.
    void read_file_lines_to_dict(std::istream& filepath);
    // False after "path %s isn't readable" or "read data from %s failed: %s"; true after the
    // debug line "read data from %s done". Never creates the file.
    bool read_check_result(const std::string& path);

    bool is_same_arch();
    bool is_boot_avail_space_enough();
    bool is_backup_avail_space_enough();
    bool is_root_avail_space_enough();
    bool is_memory_enough();
    // The recorded SELinux state ("" when none), logged only.
    std::string check_selinux_status();
    // The resource checks that skip_check leaves, in order; false at the first that fails.
    bool is_dynamic_resources_avail();
    // The whole stage; true when the host passes.
    bool create_report();

    common::TextMap data;
    NormalReport* prior_uplift_report = nullptr;
    std::vector<std::pair<std::string, Check>> need_report_skip;
    std::string res_info;

  private:
    bool has(const std::string& key) const { return data.count(key) != 0; }
    // A fact as a whole number, or nothing after an error line naming the key and the value.
    std::optional<long long> fact_number(const std::string& key);
    struct Limit {
        std::string key, missing, title;
        std::string_view success;
        long long minimum;
        bool names_current;
        std::string shortage;
    };
    bool check_limit(const Limit& limit);
    void verdict(const std::string& title, const std::string& summary, bool passed);

    std::optional<double> start_check_time_;
    ReportSources sources_;
    bool checks_failed_ = false;
};

// The stage's entry: one ForReport over run_state()'s pre-upgrade report and check start, then
// the report written to its file (record_info) whether the host passed or not.
bool for_report_process();

}  // namespace vx::kiv
