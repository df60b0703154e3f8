// The base of the upgrade stage's boot-rebuild actors (not the pre-upgrade actors' base of the
// same name). It copies target_os_dir, tool_path and src_os_type out of the stage record when
// the actor is made (a later change of the record does not reach them) and gives each actor its
// label. The SUSE 11 and CentOS 6 actors answer (flag, the same record); the Ubuntu and other
// sources' actors answer a flag alone. The first false flag ends the stage.
#pragma once

#include <string>

#include "upgrade/perform_uplift/upgrade_args.hpp"

namespace vx::upgrade::perform_uplift {

// What a SUSE 11 or CentOS 6 actor's run() gives: its flag and the record it was made from.
struct UpgradeActorResult {
    bool ok;
    UpgradeArgs& args;
};

class BaseUpgradeActor {
  public:
    explicit BaseUpgradeActor(const UpgradeArgs& args);
    BaseUpgradeActor(const BaseUpgradeActor&) = delete;
    BaseUpgradeActor& operator=(const BaseUpgradeActor&) = delete;

    // Does nothing and gives nothing, which no workflow takes for success; each actor has its own.
    void run() {}

    // Label in the workflow's failure line ("<action_name> failed"); each actor sets its own.
    std::string action_name;
    std::string target_os_dir;
    std::string tool_path;
    std::string src_os_type;
};

}  // namespace vx::upgrade::perform_uplift
