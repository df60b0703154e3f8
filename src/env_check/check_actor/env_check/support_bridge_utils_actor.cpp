/*
 * Decides whether an rsync-upgraded SLES host needs the bridge tools and leaves them in place only
 * where they are of use. Control runs in one line: scheme and distribution gate, package query,
 * installation when missing, bridge query, and removal of what this run installed. The state found
 * before the installation is carried to the end, because it decides whether removal is allowed. A
 * failed installation or removal fails the check.
 */
#include "env_check/check_actor/env_check/support_bridge_utils_actor.hpp"

#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/constants/choices.hpp"
#include "common/logger_generator.hpp"
#include "common/rpm_query.hpp"
#include "env_check/check_actor/env_check/node_values.hpp"
#include "env_check/check_actor/host_files.hpp"

namespace vx::env_check {

ReturnMessage SupportBridgeUtilsActor::run(Node& node) {
    // The distribution is looked up only after the scheme has matched, so under other schemes the
    // release file is not read here.
    if (!node_value_equals(node, "upgrade_scheme", common::UpgradeSchemeType::RSYNC_UPGRADE) ||
        distribution_id() != "sles") {
        const std::string solution = marked("SupportBridgeUtilsActor_successful_solution_1");
        const std::string reason = marked("SupportBridgeUtilsActor_successful_reason_1");
        return ReturnMessage(SUCCESS, solution, nullptr, reason);
    }
    // Holds the state before any change and must not be refreshed after the installation: it is
    // what protects a package the host already had from being removed below.
    const bool installed = _check_rpm_installed("bridge-utils");
    if (!installed) {
        const int status = _manage_bridge_utils("install");
        const std::string solution = marked("SupportBridgeUtilsActor_failed_solution_1");
        const std::string reason = marked("SupportBridgeUtilsActor_failed_reason_1");
        if (status != 0)
            return ReturnMessage(FAIL, solution, nullptr, reason);
    }
    // Has to follow the installation, since brctl is itself part of bridge-utils and could not
    // answer on a host without the package.
    const bool bridged = _check_bridge_configured();
    common::UPLIFT_PROBE_LOG().info(std::string("Result of whether package bridge-utils is installed in the system: ") +
                                    (installed ? "True" : "False") +
                                    "; result of whether bridge is configured: " + (bridged ? "True" : "False"));
    // With installed false and bridged false the package goes again; if either is true the removal
    // command is not even started.
    if (!bridged && !installed && _manage_bridge_utils("remove") != 0) {
        const std::string solution = marked("SupportBridgeUtilsActor_failed_solution_2");
        const std::string reason = marked("SupportBridgeUtilsActor_failed_reason_2");
        return ReturnMessage(FAIL, solution, nullptr, reason);
    }
    return ReturnMessage(SUCCESS, "网桥管理工具校验已完成", nullptr, "");
}

bool SupportBridgeUtilsActor::_check_rpm_installed(const std::string& rpm_name) {
    const auto r = common::CommandExecutor::run_single_cmd(common::rpm::installed_query(rpm_name));
    // Judges by the text, not the exit status: output such as "bridge-utils-1.7" starts with the
    // name, whereas rpm's "package bridge-utils is not installed" starts with another word.
    // Missing output becomes an empty text and counts as not installed.
    return base::text::startswith(base::text::strip(r.output.value_or("")), rpm_name);
}

int SupportBridgeUtilsActor::_manage_bridge_utils(const std::string& operate) {
    const std::vector<std::string> command{"zypper", operate, "-y", "bridge-utils"};
    const auto r = common::CommandExecutor::run_single_cmd(command);
    // A command without an exit status becomes -1, which the callers' comparison with 0 treats as
    // failure; the log shows "None" for it instead.
    const int status = r.status.value_or(-1);
    common::UPLIFT_PROBE_LOG().info("Run the command: " + base::text::join(" ", command) + ". The result is " +
                                    (r.status ? std::to_string(*r.status) : std::string("None")));
    return status;
}

bool SupportBridgeUtilsActor::_check_bridge_configured() {
    const auto r = common::CommandExecutor::run_single_cmd({"brctl", "show"});
    if (r.status != 0) {
        common::UPLIFT_PROBE_LOG().error("brctl show fail, failed reason: " + r.error);
        return false;
    }
    // brctl prints a heading line first, so one line means no bridge and two or more mean at least
    // one. A missing status also differs from 0 and takes the error branch above.
    return base::text::splitlines(r.output.value_or("")).size() >= 2;
}

}  // namespace vx::env_check
