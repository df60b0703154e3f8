// The last actor of the upgrade stage on SUSE 11 and CentOS 6 (no BaseUpgradeActor): records the
// running system's run level for the boot-time scripts in /opt/pev/current_run_level_result:
// what `runlevel` writes (output and error output), followed by "N 3" when it fails or cannot be
// started. The file lands whole; a new one gets 0644, an existing one keeps its mode. A file
// that cannot be written leaves run() as base::fs::OsError.
#pragma once

#include <string>

#include "upgrade/perform_uplift/base_upgrade_actor.hpp"

namespace vx::upgrade::perform_uplift {

class RunLevelActor {
  public:
    explicit RunLevelActor(UpgradeArgs& kwargs);
    RunLevelActor(const RunLevelActor&) = delete;
    RunLevelActor& operator=(const RunLevelActor&) = delete;

    // (true, kwargs), whatever runlevel answers.
    UpgradeActorResult run();

    UpgradeArgs& kwargs;
    std::string action_name = "runlevel";
    std::string current_run_level_result = "/opt/pev/current_run_level_result";
};

}  // namespace vx::upgrade::perform_uplift
