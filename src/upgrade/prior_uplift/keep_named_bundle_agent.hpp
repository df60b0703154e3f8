// The pre-upgrade actor that decides which installed packages the new tree keeps (the check
// result's reserved packages and the tool's own package) and runs the reserve chain for them.
#pragma once

#include <string>
#include <vector>

#include "upgrade/prior_uplift/core_uplift_agent.hpp"

namespace vx::upgrade::prior_uplift {

class ReserveSpecifiedPackageActor : public BaseUpgradeActor {
  public:
    // check_result: summary.result of the check result, "" when absent or not a text.
    explicit ReserveSpecifiedPackageActor(const UpgradeActorArgs& args);

    // The check gate, the reserved list (the check result's src_reserve_pkg as written, then
    // every label `rpm -q -- <tool package>` prints), the installed list (`rpm -qa`, each line
    // that is_rpm_pkg accepts) and the removed list: every installed label that is neither a
    // reserved entry nor a label that `rpm -q -- <entry>` gives for one. A failed or empty
    // `rpm -qa` fails the actor before the chain runs.
    bool run() override;

    static bool _is_rpm_pkg(const std::string& line);

    std::string check_result;
};

}  // namespace vx::upgrade::prior_uplift
