/*
 * Reads the fstab table through cat, judges it line by line and collects the second field of each
 * entry that contains nobarrier. The first malformed line ends the check, so mount points gathered
 * before it are not reported. The scene request is built up front and goes out with a malformed
 * line or a nobarrier finding, while a read failure or a pass carries none.
 */
#include "env_check/check_actor/uplift_probe/fstab_nobarrier_check_actor.hpp"

#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/constants/limits.hpp"
#include "common/logger_generator.hpp"

namespace vx::env_check {

ReturnMessage FstabNobarrierCheckActor::run(Node&) {
    auto& log = common::UPLIFT_PROBE_LOG();
    base::json::Value request = scene_request("nobarrier_adapt");
    std::vector<std::string> mount_points;
    const auto r = common::CommandExecutor::run_single_cmd({"cat", FSTAB_PATH}, common::HOST_QUERY_TIME_LIMIT);
    // Error output fails the check even when cat ended with status 0. The status is spelled out
    // only if there is no error output to explain the failure.
    if (!r.error.empty() || !r.status || *r.status != 0) {
        std::string reason = marked("FstabNobarrierCheckActor_failed_reason_1") + r.error;
        if (r.error.empty())
            reason += "cat " + FSTAB_PATH + " ended with status " + (r.status ? std::to_string(*r.status) : "None");
        const std::string solution = marked("FstabNobarrierCheckActor_failed_solution_1");
        return ReturnMessage(false, solution, nullptr, reason);
    }
    for (const auto& line : base::text::splitlines(base::text::strip(r.output.value_or("")))) {
        const std::string stripped = base::text::strip(line);
        if (base::text::startswith(stripped, "#") || line.empty())
            continue;
        const auto fields = base::text::split_whitespace(stripped);
        // This test also guards fields[1] below, which would be out of range for a line of one
        // word.
        if (fields.size() != 6) {
            log.warning("In the fstab file :'" + line + "' is not standard format and should have six columns");
            const std::string reason = "[" + line + "]" + marked("FstabNobarrierCheckActor_failed_reason_2");
            return ReturnMessage(false, marked("FstabNobarrierCheckActor_failed_solution_2"), std::move(request),
                                 reason);
        }
        // An entry "/dev/sda1 /data ext4 defaults,nobarrier 1 2" adds "/data".
        if (line.find("nobarrier") != std::string::npos)
            mount_points.push_back(fields[1]);
    }
    if (!mount_points.empty()) {
        const std::string joined = base::text::join(", ", mount_points);
        const std::string reason = "[" + joined + "]" + marked("FstabNobarrierCheckActor_failed_reason_3");
        const std::string solution = marked("FstabNobarrierCheckActor_failed_solution_3");
        log.info("The mount point: " + joined +
                 " in the /etc/fstab file contains nobarrier. Note that nobarrier will be removed after the upgrade "
                 "is complete");
        return ReturnMessage(false, solution, std::move(request), reason);
    }
    log.info(
        "Mount points in the /etc/fstab file have been checked. No nobarrier exists in the mount options and the "
        "status is normal");
    return ReturnMessage(true, "", nullptr, "");
}

}  // namespace vx::env_check
