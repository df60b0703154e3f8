/*
 * Runs one systemctl command that sets the default boot target and turns its outcome into a
 * message; the default applies from the next boot, and the running system stays in its present
 * target.
 */
#include "env_check/check_actor/adapt_scene_exec/startup_adapt_actor.hpp"

#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/logger_generator.hpp"

namespace vx::env_check {

ReturnMessage StartupAdaptActor::run(Node&) {
    const std::vector<std::string> cmd{"systemctl", "set-default", "multi-user.target"};
    const auto r = common::CommandExecutor::run_single_cmd(cmd);
    // The status can be empty, so it is tested before it is read.
    if (!r.status || *r.status != 0) {
        const std::string text = base::text::repr(cmd);
        common::UPLIFT_PROBE_LOG().error("Execute Command [" + text + "] Error: " + r.error);
        return ReturnMessage(false, "执行命令" + text + "时出错，请进一步查看原因", nullptr,
                             "执行命令" + text + "时出错，错误为：" + r.error);
    }
    common::UPLIFT_PROBE_LOG().info("The node to be upgraded will be started via command line.");
    return ReturnMessage(true);
}

}  // namespace vx::env_check
