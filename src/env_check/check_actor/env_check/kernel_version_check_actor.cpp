/*
 * Decides whether the running kernel is new enough by reducing uname -r to major.minor and
 * comparing it as numbers with 3.2. An exemption based on upgrade scheme and distribution is tried
 * first and ends the check early. Parsing is strict, and run turns a parse error into a failed
 * check, so an unreadable kernel version does not pass.
 */
#include "env_check/check_actor/env_check/kernel_version_check_actor.hpp"

#include <regex>
#include <stdexcept>

#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/constants/choices.hpp"
#include "common/constants/configs.hpp"
#include "common/logger_generator.hpp"
#include "env_check/check_actor/env_check/node_values.hpp"
#include "env_check/check_actor/host_files.hpp"

namespace vx::env_check {

StrictVersion StrictVersion::parse(std::string_view text) {
    // Groups 1 and 2 are major and minor, 4 the optional third number, 5 the pre-release with its
    // letter and 6 the number after that letter.
    static const std::regex pattern(R"(^(\d+)\.(\d+)(\.(\d+))?([ab](\d+))?$)");
    const std::string s(text);
    std::smatch m;
    // The length is tested before the match, because std::regex may recurse deeply on long input.
    if (s.size() > base::text::REGEX_INPUT_LIMIT || !std::regex_match(s, m, pattern))
        throw std::invalid_argument("invalid version number '" + base::text::cut_for_log(s) + "'");
    try {
        StrictVersion v;
        // A missing third number counts 0, so "4.18" becomes (4, 18, 0) and equals "4.18.0".
        // "1.2b3" gives (1, 2, 0) with the pre-release ('b', 3).
        v.number = {std::stoll(m[1]), std::stoll(m[2]), m[4].matched ? std::stoll(m[4]) : 0};
        if (m[5].matched)
            v.prerelease = std::pair{m[5].str()[0], std::stoll(m[6])};
        return v;
    } catch (const std::out_of_range&) {
        // A number too large for long long is reported like bad syntax, so callers meet one
        // exception type.
        throw std::invalid_argument("invalid version number '" + s + "'");
    }
}

// Numbers decide first, then the pre-release: 1.2a1 < 1.2b1 < 1.2. Two equal releases give false.
bool StrictVersion::operator<(const StrictVersion& other) const {
    if (number != other.number)
        return number < other.number;
    if (prerelease && other.prerelease)
        return *prerelease < *other.prerelease;
    // A pre-release comes before its release.
    return prerelease.has_value() && !other.prerelease.has_value();
}

// Three conditions must hold together: the rsync scheme, a distribution listed in
// LOW_KERNEL_SYSTEM, and a version that starts with the listed release.
bool KernelVersionCheckActor::allow_skip_check(const Node& node) {
    if (!node_value_equals(node, "upgrade_scheme", common::UpgradeSchemeType::RSYNC_UPGRADE))
        return false;
    const std::string id = distribution_id();
    const std::string version = distribution_version();
    const std::string_view* release = common::LOW_KERNEL_SYSTEM.find(id);
    if (release == nullptr || !base::text::startswith(version, *release))
        return false;
    common::UPLIFT_PROBE_LOG().info("This is schema " + node_value_text(node, "upgrade_scheme") + " to upgrade the " +
                                    id + version + " operating system. Skip this KernelVersionCheckActor check.");
    return true;
}

ReturnMessage KernelVersionCheckActor::run(Node& node) {
    auto& log = common::UPLIFT_PROBE_LOG();
    if (allow_skip_check(node)) {
        const std::string solution = marked("KernelVersionCheckActor_successful_solution");
        const std::string reason = marked("KernelVersionCheckActor_successful_reason");
        return ReturnMessage(true, solution, base::json::Value::object(), reason);
    }
    // cut shortens "4.18.0-80.el8.x86_64" to "4.18"; the strict parser would reject the full text.
    const auto r = common::CommandExecutor::run_mult_cmd({{"uname", "-r"}, {"cut", "-d.", "-f1,2"}});
    const std::string output = r.output.value_or("");
    log.info("the kernel version os " + output);
    bool passed = false;
    try {
        // The comparison is strict and numeric: 3.10 passes because 10 > 2, while 3.2 itself
        // fails. strip removes the newline that would make parse throw.
        passed = StrictVersion::parse("3.2") < StrictVersion::parse(base::text::strip(output));
    } catch (const std::exception& e) {
        log.error(std::string("version Comparison failed. ") + e.what());
    }
    if (passed)
        return ReturnMessage(true, "", base::json::Value::object(), "");
    const std::string solution = marked("KernelVersionCheckActor_failed_solution_1");
    const std::string reason = marked("KernelVersionCheckActor_failed_reason_1");
    return ReturnMessage(false, solution, base::json::Value::object(), reason);
}

}  // namespace vx::env_check
