#include "kiv/report/report_stage.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "kiv/common/backup_paths.hpp"
#include "kiv/common/config_access.hpp"
#include "kiv/common/host_boot.hpp"
#include "kiv/common/kiv_conf.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/state_files.hpp"
#include "kiv/common/termination.hpp"
#include "kiv/common/versions.hpp"
#include "kiv/model/logger_adapter.hpp"
#include "kiv/workflow/run_state.hpp"

namespace vx::kiv {

namespace text = base::text;

namespace {

LoggerAdapter& report_log() {
    static LoggerAdapter adapter(log(), "Report");
    return adapter;
}

// Decimal digits with an optional sign, blanks around them ignored; a value beyond the range
// reads as its nearest bound.
std::optional<long long> whole_number(std::string_view value) {
    const std::string s = text::strip(value);
    std::string_view digits = s;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return std::nullopt;
    long long number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        if (number < std::numeric_limits<long long>::max() / 10)
            number = number * 10 + (c - '0');
        else
            number = std::numeric_limits<long long>::max();
    }
    return negative ? -number : number;
}

// Only the ASCII digits 0 to 9.
std::optional<long long> ascii_digits(const std::string& value) {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return whole_number(value);
}

bool has_entries(const std::string& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    return !ec && it != std::filesystem::directory_iterator();
}

}  // namespace

ForReport::ForReport(NormalReport* report, std::optional<double> start_check_time, ReportSources sources)
    : prior_uplift_report(report), start_check_time_(start_check_time), sources_(std::move(sources)) {
    clear();
    if (report != nullptr)
        checks_failed_ = std::any_of(report->reports.begin(), report->reports.end(),
                                     [](const Report& item) { return item.result == "fail"; });
    need_report_skip = {
        {"check_boot_avail_space", &ForReport::is_boot_avail_space_enough},
        {"check_backup_avail_space", &ForReport::is_backup_avail_space_enough},
        {"check_root_avail_space", &ForReport::is_root_avail_space_enough},
        {"check_memory", &ForReport::is_memory_enough},
    };
}

void ForReport::read_file_lines_to_dict(std::istream& filepath) {
    const base::ini::KeyValueOptions rules{.delimiter = "=", .skipped_first = "#[", .trim = false, .last_wins = true};
    for (auto& [key, value] : common::read_file_lines_to_dict(filepath, rules))
        data[key] = value;
}

bool ForReport::read_check_result(const std::string& path) {
    LoggerAdapter& log = report_log();
    if (!is_file_readable(path)) {
        log.error("path %s isn't readable", path);
        return false;
    }
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw base::fs::OsError(errno, path);
        read_file_lines_to_dict(in);
    } catch (const std::exception& e) {
        log.error("read data from %s failed: %s", path, std::string(e.what()));
        return false;
    }
    log.debug("read data from %s done", path);
    return true;
}

void ForReport::verdict(const std::string& title, const std::string& summary, bool passed) {
    res_info = summary;
    if (passed)
        report_log().info(res_info);
    else
        report_log().error(res_info);
    if (prior_uplift_report != nullptr)
        add_summary_facts(title, res_info, passed ? "success" : "fail", *prior_uplift_report);
}

std::optional<long long> ForReport::fact_number(const std::string& key) {
    const std::optional<long long> number = whole_number(data.at(key));
    if (!number)
        report_log().error("check result value of %s is not a whole number: %s", key, data.at(key));
    return number;
}

bool ForReport::check_limit(const Limit& limit) {
    if (!has(limit.key) && checks_failed_) {
        // The failed check is the cause: one the operator mends first.
        report_log().info("%s is not judged: the checks above failed first; mend them, then check again", limit.key);
        return false;
    }
    if (!has(limit.key)) {
        // The environment check records the resource facts; the check stage does not.
        report_log().error(
            "%s: run Velantrimox-upgrade-check pre-env-check -er NODE.json with a node of "
            "\"upgrade_scheme\": 1 first (it records %s in %s), or leave the check out with [check] "
            "skip_check",
            limit.missing, limit.key, sources_.check_result);
        return false;
    }
    const std::optional<long long> current = fact_number(limit.key);
    if (!current)
        return false;
    if (*current >= limit.minimum) {
        verdict(limit.title, fmt::format("{}, current: {} MB, need: {} MB", limit.success, *current, limit.minimum),
                true);
        return true;
    }
    verdict(limit.title,
            limit.names_current ? fmt::format(fmt::runtime(limit.shortage), *current, limit.minimum)
                                : fmt::format(fmt::runtime(limit.shortage), limit.minimum),
            false);
    return false;
}

bool ForReport::is_boot_avail_space_enough() {
    return check_limit({"boot_avail_space", "check result file can't find key: boot avail space", "check boot space",
                        REPORT_BOOT_SPACE_CHECK_SUCCESS, MIN_REQ_BOOT_SPACE, true,
                        "boot space not enough, current {} MB, need {} MB"});
}

bool ForReport::is_root_avail_space_enough() {
    return check_limit({"root_avail_space", "check result file can't find key: root avail space", "check root space",
                        REPORT_ROOT_SPACE_CHECK_SUCCESS, MIN_REQ_ROOT_SPACE, false,
                        "root space not enough, need {} MB at least"});
}

bool ForReport::is_memory_enough() {
    return check_limit({"memory_avail", "check result file can't find key: memory avail", "check memory",
                        REPORT_MEMORY_CHECK_SUCCESS, MIN_REQ_MEMORY, true,
                        "memory not enough, current {} MB, need {} MB"});
}

bool ForReport::is_backup_avail_space_enough() {
    LoggerAdapter& log = report_log();
    if (!has("backup_avail_space")) {
        log.info("skip report backup available space");
        return true;
    }
    const std::optional<long long> current = fact_number("backup_avail_space");
    if (!current)
        return false;
    long long minimum = MIN_REQ_BACKUP_SPACE;
    const std::string configured = get_item_value(sources_.kiv_conf, kiv_conf::MIN_REQ_BACKUP_SPACE);
    if (!configured.empty()) {
        const std::optional<long long> value = ascii_digits(configured);
        if (!value || *value < MIN_CONF_BACKUP_SPACE) {
            log.error(
                "min_req_backup_space must be number and more than 2048: [check] min_req_backup_space = %s in %s "
                "%s; write the free space the store needs in MB, digits only, e.g. 8192",
                configured, sources_.kiv_conf,
                std::string(value ? "is below 2048" : "is not a number of MB in digits only"));
            return false;
        }
        minimum = *value;
    }
    if (*current >= minimum) {
        verdict("check backup space",
                fmt::format("{}, current: {} MB, need: {} MB", REPORT_BACKUP_SPACE_CHECK_SUCCESS, *current, minimum),
                true);
        return true;
    }
    verdict("check backup space", fmt::format("backup space not enough, current {} MB, need {} MB", *current, minimum),
            false);
    const std::string store = get_store_path(sources_.kiv_conf);
    if (!store.empty() && has_entries(store))
        verdict("check backup dir",
                fmt::format("store path {} not empty, Please confirm whether need to delete the backup files", store),
                false);
    return false;
}

bool ForReport::is_same_arch() {
    if (!has("arch_info") || !has("new_arch_info")) {
        report_log().error("Can't find key: arch info or new arch info");
        return false;
    }
    const std::string& old_arch = data.at("arch_info");
    const std::string& new_arch = data.at("new_arch_info");
    if (old_arch != "x86_64" && old_arch != "aarch64") {
        verdict("check arch", fmt::format("arch {} not in x86_64 or aarch64", old_arch), false);
        return false;
    }
    if (old_arch == new_arch) {
        verdict("check arch", fmt::format("{}, old:{} new:{}", REPORT_ARCH_CHECK_SUCCESS, old_arch, new_arch), true);
        return true;
    }
    verdict("check arch", fmt::format("arch error, can't upgrade from {} to {}", old_arch, new_arch), false);
    return false;
}

std::string ForReport::check_selinux_status() {
    LoggerAdapter& log = report_log();
    if (!has("selinux_state")) {
        log.error("check result file can't find key: selinux state");
        return "";
    }
    const std::string state = data.at("selinux_state");
    if (state.empty())
        log.error("check selinux status error");
    else
        log.debug("selinux status: %s", state);
    return state;
}

bool ForReport::is_dynamic_resources_avail() {
    std::vector<std::string> skipped;
    for (const std::string& piece : text::split(get_item_value(sources_.kiv_conf, kiv_conf::SKIP_CHECK), ";")) {
        const std::string name = text::strip(piece);
        if (!name.empty() && std::find(skipped.begin(), skipped.end(), name) == skipped.end())
            skipped.push_back(name);
    }
    for (const std::string& name : skipped)
        std::erase_if(need_report_skip, [&](const auto& entry) { return entry.first == name; });
    for (const auto& [name, check] : need_report_skip)
        if (!(this->*check)())
            return false;
    return true;
}

bool ForReport::create_report() {
    LoggerAdapter& log = report_log();
    log_stage_opening(log, REPORT_STAGE);
    read_check_result(sources_.check_result);
    if (data.empty()) {
        log.error("check result %s read failed, can't create report", sources_.check_result);
        return false;
    }
    const std::string check_level = get_check_level(sources_.kiv_conf);
    if (check_level.empty()) {
        log.error("can't get check level from kiv.conf");
        return false;
    }
    if (!is_dynamic_resources_avail())
        return false;
    if (check_level == "low_impact") {
        if (!is_same_arch())
            return false;
        if (is_selinux_install(sources_.getenforce))
            check_selinux_status();
        if (has("python_ver") && has("new_python_ver"))
            log.info("python will upgrade from %s to %s", data.at("python_ver"), data.at("new_python_ver"));
        if (has("kernel_info") && has("new_kernel_ver"))
            log.info("kernel will upgrade from %s to %s", data.at("kernel_info"), data.at("new_kernel_ver"));
    }
    if (start_check_time_)
        cal_time_and_log(*start_check_time_, "check");
    return true;
}

bool for_report_process() {
    RunState& state = run_state();
    ForReport report(&state.prior_uplift_report, state.start_check_time);
    const bool passed = report.create_report();
    record_info(&state.prior_uplift_report);
    return passed;
}

}  // namespace vx::kiv
