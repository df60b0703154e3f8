/*
 * Turns the node's cmdline_config into a request for the adapt step: absent or not truthy, it
 * passes without a message; otherwise it passes with the request logged and attached.
 */
#include "env_check/check_actor/uplift_probe/cmdline_set_check.hpp"

#include "common/logger_generator.hpp"

namespace vx::env_check {

ReturnMessage CmdlineSetCheck::run(Node& node) {
    base::json::Value request = scene_request("cmdline_adapt");
    const base::json::Value* config = member_of(node, "cmdline_config");
    if (config == nullptr || !truthy(*config))
        return ReturnMessage(SUCCESS);
    common::UPLIFT_PROBE_LOG().info("adapter message " + base::json::repr(request));
    return ReturnMessage(SUCCESS, "", std::move(request), "");
}

}  // namespace vx::env_check
