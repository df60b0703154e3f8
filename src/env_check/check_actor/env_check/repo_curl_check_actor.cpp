/*
 * Tests a node's package source by running zypper and curl and judging their exit status and
 * output. Control goes from run() through the timeout lookup to send_curl_baseurl_cmd(), where the
 * first stage to fail picks the solution and reason texts and ends the check. The bool helpers
 * below it log the detailed cause and return only false, so the report names the stage and the log
 * holds the rest. Node values of the wrong type are thrown instead, and run() does not catch them.
 */
#include "env_check/check_actor/env_check/repo_curl_check_actor.hpp"

#include <stdexcept>

#include "base/fs.hpp"
#include "base/ini.hpp"
#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/constants/choices.hpp"
#include "common/constants/paths.hpp"
#include "common/logger_generator.hpp"

namespace vx::env_check {

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

bool fetchable_scheme(const std::string& url) {
    const std::string lower = base::text::lower(url);
    return base::text::startswith(lower, {"http://", "https://", "ftp://"});
}

}  // namespace

// The static is built on the first call and handed out by reference, so an assignment through it
// changes the folder for later calls of _read_timeout_from_conf().
std::string& CheckRepoCurlActor::CONFIG_DIR() {
    static std::string dir{common::VL_CONFIG_CONFIG_DIR};
    return dir;
}

ReturnMessage CheckRepoCurlActor::run(Node& node) {
    const std::string log_node_info = node_log_prefix(node) + " ";
    // Only an integer equal to DNF_UPGRADE skips the check. A missing scheme, or one stored as
    // text, goes through the full check.
    const base::json::Value* scheme = member_of(node, "upgrade_scheme");
    if (scheme && scheme->is_number_integer() && scheme->get<std::int64_t>() == common::UpgradeSchemeType::DNF_UPGRADE)
        return ReturnMessage(SUCCESS, "", nullptr, "");
    const auto [zypper_timeout, curl_timeout] = _read_timeout_from_conf();
    LOG().info(log_node_info + ",start use curl baseurl to check repo source ......");
    // The tuple carries the solution before the reason, and ReturnMessage takes them as second and
    // fourth argument. All are strings, so the compiler would not notice a swap.
    auto [result, solution, failed_reason] = send_curl_baseurl_cmd(node, log_node_info, zypper_timeout, curl_timeout);
    const std::string step = node_text(node, "current_step");
    if (result) {
        LOG().info("current step:" + step + " return message:" + log_node_info +
                   "Repo source connectivity check succeeded");
        const std::string ok_solution = marked("CheckRepoCurlActor_successful_solution_1");
        return ReturnMessage(SUCCESS, ok_solution, nullptr, marked("CheckRepoCurlActor_successful_reason_1"));
    }
    LOG().info("current step:" + step + " return message:" + log_node_info + "Repo source connectivity check failed");
    return ReturnMessage(FAIL, solution, nullptr, failed_reason);
}

// Each timeout falls back to DEFAULT_TIMEOUT on its own. A section that sets only
// curl_baseurl_timeout to 30 gives {100, 30}; a missing file or section gives {100, 100}. The
// zypper value comes first, and callers rely on that order.
std::pair<int, int> CheckRepoCurlActor::_read_timeout_from_conf() {
    int zypper_timeout = DEFAULT_TIMEOUT;
    int curl_timeout = DEFAULT_TIMEOUT;
    const std::string path = base::fs::join(CONFIG_DIR(), "const.conf");
    if (!base::fs::exists(path))
        return {zypper_timeout, curl_timeout};
    const base::ini::ConfigParser conf = base::ini::read_file(path);
    if (!conf.has_section("repo_curl_check"))
        return {zypper_timeout, curl_timeout};
    if (conf.has_option("repo_curl_check", "zypper_refresh_timeout"))
        zypper_timeout = static_cast<int>(base::ini::parse_int(conf.get("repo_curl_check", "zypper_refresh_timeout")));
    if (conf.has_option("repo_curl_check", "curl_baseurl_timeout"))
        curl_timeout = static_cast<int>(base::ini::parse_int(conf.get("repo_curl_check", "curl_baseurl_timeout")));
    return {zypper_timeout, curl_timeout};
}

std::tuple<bool, std::string, std::string> CheckRepoCurlActor::send_curl_baseurl_cmd(const Node& node,
                                                                                     const std::string& log_node_info,
                                                                                     int zypper_timeout,
                                                                                     int curl_timeout) {
    // A non-empty real_source_system_version wins. If it is absent, empty or not a text,
    // source_system_version becomes mandatory, and a missing or non-text value there throws with
    // the key as message.
    const base::json::Value* real = member_of(node, "real_source_system_version");
    std::string release = (real && real->is_string()) ? real->get<std::string>() : "";
    if (release.empty()) {
        const base::json::Value* given = member_of(node, "source_system_version");
        if (given == nullptr || !given->is_string())
            throw std::out_of_range("source_system_version");
        release = given->get<std::string>();
    }
    // The prefixes are compared with case: "SLES 12" begins with "SLE" and gets the zypper stage,
    // while "CentOS 7" goes straight to curl.
    bool suse = false;
    for (std::string_view prefix : SUSE_PREFIX)
        suse = suse || base::text::startswith(release, prefix);
    // The short circuit keeps zypper from running on other releases. A failed refresh returns
    // here, so no base URL is fetched after it.
    if (suse && !send_zypper_refresh(log_node_info, zypper_timeout)) {
        LOG().error(log_node_info + ", repo zypper refresh check fail");
        const std::string solution = marked("CheckRepoCurlActor_failed_solution_1");
        return {false, solution, marked("CheckRepoCurlActor_failed_reason_1")};
    }
    if (!second_curl_cmd(node, curl_timeout)) {
        LOG().error(log_node_info + ", repo curl baseurl check fail");
        const std::string solution = marked("CheckRepoCurlActor_failed_solution_2");
        return {false, solution, marked("CheckRepoCurlActor_failed_reason_2")};
    }
    return {true, "", ""};
}

bool CheckRepoCurlActor::send_zypper_refresh(const std::string& node_info, int zypper_timeout) {
    common::CommandResult r;
    // An exception from the command becomes a plain false, which run() reports as FAIL instead of
    // being left by the exception.
    try {
        r = common::CommandExecutor::run_single_cmd({"zypper", "refresh"}, zypper_timeout, true, false);
    } catch (const std::exception& e) {
        LOG().error("zypper refresh fail");
        LOG().error(std::string("ERROR is ") + e.what());
        return false;
    }
    // The status can be empty, so it is tested before it is read. An empty one counts as a failure
    // and is logged as "None".
    if (!r.status || *r.status != 0) {
        LOG().error(node_info + " zypper fresh fail ");
        LOG().error("ERROR status_code " + (r.status ? std::to_string(*r.status) : std::string("None")));
        LOG().error("ERROR is " + r.error);
        return false;
    }
    const std::string out = r.output.value_or("");
    // Exit status 0 is not enough: one of these words anywhere in the output fails the refresh.
    // Missing output is treated as empty text and passes.
    for (std::string_view word : ERROR_LIST) {
        if (out.find(word) != std::string::npos) {
            LOG().error("ERROR zypper_result " + out);
            LOG().error(node_info + " zypper fresh fail ");
            return false;
        }
    }
    return true;
}

// Returns true only after every base URL was fetched; the first failure ends the loop and later
// addresses are not tried. The timeout is passed to each curl call separately, so three URLs at
// 100 can take up to 300 together.
bool CheckRepoCurlActor::second_curl_cmd(const Node& node, int curl_timeout) {
    const base::json::Value* info = member_of(node, "repo_info");
    // A value of another type is the node file's fault, not the network's: the check stops, and
    // its report names the value.
    if (info && !info->is_null() && !info->is_object())
        throw std::invalid_argument("the node value repo_info is not a map");
    const base::json::Value* urls = info ? member_of(*info, "baseurl") : nullptr;
    if (urls && !urls->is_null() && !urls->is_array())
        throw std::invalid_argument("the node value repo_info.baseurl is not a list");
    if (urls == nullptr || !urls->is_array() || urls->empty()) {
        // Nothing fetched is no evidence that the repository can be reached.
        LOG().error("the node names no base URL of the target repository");
        return false;
    }
    for (const auto& value : *urls) {
        // A wrong type inside the list is an ordinary failure returning false, unlike a wrong type
        // of the list itself, which throws above.
        if (!value.is_string()) {
            LOG().error("curl " + base::json::repr(value) + " fail");
            LOG().error("ERROR is a base URL must be a text");
            return false;
        }
        const std::string url = value.get<std::string>();
        if (!fetchable_scheme(url)) {
            LOG().error("curl " + url + " fail");
            LOG().error("ERROR is only http, https and ftp addresses are fetched");
            return false;
        }
        common::CommandResult r;
        try {
            // The body is thrown away, since only the exit status matters. With --silent the
            // progress meter is gone, and --show-error keeps the message that is logged from
            // r.error. Under --fail a 404 answer ends curl with status 22.
            r = common::CommandExecutor::run_single_cmd(
                {"curl", "--fail", "--silent", "--show-error", "--output", "/dev/null", "--", url}, curl_timeout, true,
                false);
        } catch (const std::exception& e) {
            LOG().error("curl " + url + " fail");
            LOG().error(std::string("ERROR is ") + e.what());
            return false;
        }
        if (!r.status || *r.status != 0) {
            LOG().error("curl " + url + " fail");
            LOG().error("ERROR status_code " + (r.status ? std::to_string(*r.status) : std::string("None")));
            LOG().error("ERROR is " + r.error);
            return false;
        }
    }
    return true;
}

// Compares the number of section lines with the number of name lines. "[base]" followed by
// "name=Base" gives 1 and 1 and passes; a further "[extra]" without a name gives 2 and 1 and
// fails. Only the totals are compared, not each section. A blank, missing or non-text repo_conf
// returns false.
bool CheckRepoCurlActor::check_repo_content(const Node& node) {
    const base::json::Value* info = member_of(node, "repo_info");
    const base::json::Value* conf = info ? member_of(*info, "repo_conf") : nullptr;
    const std::string text = (conf && conf->is_string()) ? conf->get<std::string>() : "";
    if (base::text::strip(text).empty())
        return false;
    int sections = 0;
    int names = 0;
    for (const auto& line : base::text::splitlines(text)) {
        if (line.find('[') != std::string::npos)
            ++sections;
        else if (base::text::startswith(line, "name"))
            ++names;
    }
    if (sections != names) {
        LOG().error("please check repo file content,may have left some necessary content");
        return false;
    }
    return true;
}

}  // namespace vx::env_check
