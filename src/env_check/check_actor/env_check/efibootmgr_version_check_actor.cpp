/*
 * Decides whether the efibootmgr program on the host is present and recent enough. run filters by
 * upgrade scheme and then by source version, so no command is started for a node the check does
 * not apply to. version_check then takes three steps that build on each other: find the program,
 * ask for its version, compare that with the configured minimum. The first step that fails
 * supplies the reason and solution that run puts in its FAIL message. log_node_info is handed down
 * to mark the log lines with the node.
 */
#include "env_check/check_actor/env_check/efibootmgr_version_check_actor.hpp"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "base/fs.hpp"
#include "base/ini.hpp"
#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/constants/choices.hpp"
#include "common/constants/paths.hpp"
#include "common/logger_generator.hpp"
#include "env_check/check_actor/env_check/node_values.hpp"
#include "env_check/check_actor/host_files.hpp"

namespace vx::env_check {

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

// A command result can come without an exit status; the log then shows "None" in place of a
// number.
std::string status_text(const std::optional<int>& status) {
    return status ? std::to_string(*status) : "None";
}

}  // namespace

ReturnMessage EfibootmgrVersionCheckBootActor::run(Node& node) {
    const base::json::Value message = base::json::Value::object();
    const std::string log_node_info =
        "in node < id:" + node_value_text(node, "id") + " ip:" + node_value_text(node, "ip_address") + " > ";
    // This test comes before source_system_version is read, so a node of this scheme passes even
    // when that value is absent or not a text.
    if (node_value_equals(node, "upgrade_scheme", common::UpgradeSchemeType::DNF_UPGRADE))
        return ReturnMessage(true, "", message, "");
    const base::json::Value* source = node_member(node, "source_system_version");
    // Without a text it cannot be told whether the check applies, so the call throws and returns
    // neither a pass nor a fail.
    if (source == nullptr || !source->is_string())
        throw std::invalid_argument("source_system_version is not a text");
    const std::string& version = source->get_ref<const std::string&>();
    // Only the start of the version is compared, so "SUSE12SP5" goes on to the check just like
    // "SUSE12".
    if (!base::text::startswith(version, SLE12_VERSION) && !base::text::startswith(version, CENTOS7_VERSION))
        return ReturnMessage(true, "", message, "");
    // The tuple has the reason before the solution, while ReturnMessage takes the solution first;
    // swapping them would still compile, as both are strings.
    const auto [passed, reason, solution] = version_check(log_node_info);
    const std::string step = node_value_text(node, "current_step");
    if (passed) {
        const std::string content = log_node_info + " Version of efibootmgr check successful";
        LOG().info("current step:" + step + " return message:" + content);
        return ReturnMessage(SUCCESS, solution, message, reason);
    }
    const std::string content = log_node_info + "Version of efibootmgr check failed";
    LOG().error("current step:" + step + " return message:" + content);
    return ReturnMessage(FAIL, solution, message, reason);
}

std::tuple<bool, std::string, std::string> EfibootmgrVersionCheckBootActor::version_check(
    const std::string& log_node_info) {
    if (!which_efibootmgr(log_node_info)) {
        LOG().error("command [which efibootmgr] executed failed");
        std::string reason = marked("EfibootmgrVersionCheckBootActor_failed_reason_1");
        return {false, reason, marked("EfibootmgrVersionCheckBootActor_failed_solution_1")};
    }
    const auto [ok, version] = get_efibootmgr_version(log_node_info);
    if (!ok) {
        LOG().error("get efibootmgr version in remote system fail, %s", version);
        std::string reason = marked("EfibootmgrVersionCheckBootActor_failed_reason_2") + version;
        return {false, reason, marked("EfibootmgrVersionCheckBootActor_failed_solution_2")};
    }
    // The minimum is read as a number and turned back into text because version_bigger_compare
    // works on texts split at the dots.
    const long long minimum = _read_efibootmgr_minimum_version();
    if (!version_bigger_compare(version, std::to_string(minimum))) {
        LOG().error("efibootmgr version is %s, but the min_ver is %s,please update efibootmgr version", version,
                    std::to_string(minimum));
        std::string reason = marked("EfibootmgrVersionCheckBootActor_failed_reason_3") + "cur_ver:" + version +
                             ",min_ver" + std::to_string(minimum);
        return {false, reason, marked("EfibootmgrVersionCheckBootActor_failed_solution_3")};
    }
    std::string reason = marked("EfibootmgrVersionCheckBootActor_successful_reason");
    return {true, reason, marked("EfibootmgrVersionCheckBootActor_successful_solution")};
}

std::pair<bool, std::string> EfibootmgrVersionCheckBootActor::get_efibootmgr_version(const std::string& log_node_info) {
    // awk keeps the second word of the output, so a line "version 17" gives "17".
    const auto r = common::CommandExecutor::run_mult_cmd({{"efibootmgr", "-V"}, {"awk", "{print $2}"}});
    if (r.status != 0) {
        LOG().error(log_node_info + " efibootmgr -V | awk '{print $2}' fail");
        LOG().error("ERROR status_code " + status_text(r.status));
        LOG().error("ERROR is " + r.error);
        return {false, "command efibootmgr -V | awk '{print $2}' fail"};
    }
    // Stripping removes the line end, which would otherwise stay on the last part of the version.
    // Absent output is treated as empty text.
    return {true, base::text::strip(r.output.value_or(""))};
}

bool EfibootmgrVersionCheckBootActor::which_efibootmgr(const std::string& log_node_info) {
    const auto r = common::CommandExecutor::run_single_cmd({"which", "efibootmgr"});
    // An absent status is not equal to 0, so a command that gave no exit status counts as not
    // found.
    if (r.status == 0)
        return true;
    LOG().error(log_node_info + ", command which efibootmgr fail");
    LOG().error("ERROR status_code " + status_text(r.status));
    LOG().error("ERROR is " + r.error);
    return false;
}

bool EfibootmgrVersionCheckBootActor::version_bigger_compare(const std::string& result, const std::string& min_ver) {
    const std::vector<std::string> cur = base::text::split(result, ".");
    const std::vector<std::string> min = base::text::split(min_ver, ".");
    // Comparison stops at the shorter version. The minimum that version_check passes is a whole
    // number and so has one part, which leaves the first part of the installed version to decide:
    // against "14", "14.2" passes and "13.9" fails. Later parts are then not even parsed.
    const std::size_t n = std::min(cur.size(), min.size());
    for (std::size_t i = 0; i < n; ++i) {
        std::int64_t a = 0;
        std::int64_t b = 0;
        try {
            a = base::ini::parse_int(cur[i]);
            b = base::ini::parse_int(min[i]);
        } catch (const std::exception& e) {
            // Whatever parse_int throws leaves here as one type. Neither version_check nor run
            // catches it, so it reaches the caller of run.
            throw std::invalid_argument(e.what());
        }
        if (a < b)
            return false;
    }
    return true;
}

long long EfibootmgrVersionCheckBootActor::_read_efibootmgr_minimum_version() {
    const std::string path = on_host(base::fs::join(common::VL_CONFIG_CONFIG_DIR, "const.conf"));
    // A configuration file that is absent or not readable by this process is no error: the
    // built-in minimum applies, as it does for an absent section or option.
    if (!base::fs::exists(path) || ::access(path.c_str(), R_OK) != 0)
        return DEFAULT_MINIMUM_VERSION;
    const base::ini::ConfigParser config = base::ini::read_file(path);
    if (!config.has_section(EFIBOOTMGR_VERSION_CHECK))
        return DEFAULT_MINIMUM_VERSION;
    const auto value = config.get_optional(EFIBOOTMGR_VERSION_CHECK, EFIBOOTMGR_MINIMUM_VERSION);
    if (!value)
        return DEFAULT_MINIMUM_VERSION;
    const std::string text = base::text::strip(*value);
    // Only plain digits are accepted, so "-1" and "14.2" both fall back to the default. The empty
    // text needs its own test because all_of is true for an empty range.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
        return DEFAULT_MINIMUM_VERSION;
    // Digits alone do not guarantee a usable number, since a long row of them can exceed the
    // integer range; a parse failure also ends in the default.
    try {
        return base::ini::parse_int(text);
    } catch (const std::exception&) {
        return DEFAULT_MINIMUM_VERSION;
    }
}

}  // namespace vx::env_check
