#include "env_check/check_actor/env_check/multi_version_package_check_actor.hpp"

#include <algorithm>
#include <set>

#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/logger_generator.hpp"
#include "common/rpm_query.hpp"
#include "env_check/actor_common_methods/file_helpers.hpp"

namespace vx::env_check {

std::string& MultiVersionPackageCheckActor::CONFIG_PATH() {
    static std::string path = BaseCheckActor::ENV_CHECK_CONFIG_PATH();
    return path;
}

std::vector<std::string> MultiVersionPackageCheckActor::get_allowlists(const std::string& path) {
    const std::string value = get_item_value(path, "multiversionpackagecheckactor", "allowlist");
    if (value.empty())
        return {};
    return base::text::split(base::text::replace(value, " ", ""), ",");
}

bool MultiVersionPackageCheckActor::check_version(const std::string& package) {
    const auto r = common::CommandExecutor::run_single_cmd(common::rpm::installed_query(package), kTimeout);
    if (!r.status || *r.status != 0)
        return false;
    int builds = 0;
    for (const auto& line : base::text::splitlines(base::text::strip(r.output.value_or(""))))
        if (!base::text::endswith(line, ".i686"))
            ++builds;
    return builds == 1;
}

ReturnMessage MultiVersionPackageCheckActor::run(Node&) {
    std::set<std::string> package_set;
    std::vector<std::string> multi_packages;
    const std::vector<std::string> cmd = common::rpm::all_query(common::rpm::RPM, {"--queryformat", "%{NAME}\n"});
    const auto r = common::CommandExecutor::run_single_cmd(cmd, kTimeout);
    // A listing that could not be taken (error output, a failed start, a non-zero status, the
    // time limit) is no clean listing.
    if (!r.error.empty() || !r.status || *r.status != 0) {
        const std::string solution = marked("MultiVersionPackageCheckActor_failed_solution_1");
        const std::string printed = "['rpm', '-qa', '--queryformat', '%{NAME}\\n']";
        const std::string reason = marked("MultiVersionPackageCheckActor_failed_reason_1") + "[" + printed + "]," +
                                   (r.status ? std::to_string(*r.status) : std::string("None")) + "," + r.error;
        return ReturnMessage(false, solution, nullptr, reason);
    }
    const auto allowlists = get_allowlists(CONFIG_PATH());
    for (const auto& package : base::text::splitlines(base::text::strip(r.output.value_or("")))) {
        if (std::find(allowlists.begin(), allowlists.end(), package) != allowlists.end())
            continue;
        if (package_set.count(package)) {
            if (!check_version(package))
                multi_packages.push_back(package);
            continue;
        }
        package_set.insert(package);
    }
    if (!multi_packages.empty()) {
        const std::string rpm_string = base::text::join(", ", multi_packages);
        const std::string reason = marked("MultiVersionPackageCheckActor_failed_reason_2") + "[" + rpm_string + "]";
        const std::string solution = marked("MultiVersionPackageCheckActor_failed_solution_2");
        common::UPLIFT_PROBE_LOG().info("The installed rpm contains two or more versions which names are as follows:" +
                                        rpm_string);
        return ReturnMessage(false, solution, nullptr, reason);
    }
    common::UPLIFT_PROBE_LOG().info("The installed rpm packages have been checked and there are no duplicate versions");
    return ReturnMessage(true, "", nullptr, "");
}

}  // namespace vx::env_check
