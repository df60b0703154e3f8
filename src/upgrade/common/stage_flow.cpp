/*
 * Writes stage openings and actor failures to the stage logger.
 */
#include "upgrade/common/stage_flow.hpp"

#include "base/clock.hpp"

namespace vx::upgrade {

void log_stage_start(std::string_view stage_tag, std::string_view banner) {
    // Set first, so that the banner and the time already carry the tag.
    Log::set_log_stage(log(), stage_tag);
    log().info(std::string(banner));
    log().info("the stage start time is:" + base::clock::utc_now());
}

void log_actor_failed(const std::string& action_name) {
    log().error(action_name + " failed");
}

}  // namespace vx::upgrade
