// The minimal system: the packages of the package requirement list, verified against the check
// result, installed into the new tree with rpm rooted at it, so that the full installation can
// run rpm inside the tree.
#pragma once

#include <string>

#include "upgrade/prior_uplift/core_uplift_agent.hpp"

namespace vx::upgrade::prior_uplift {

class CreateMiniOsActor : public BaseUpgradeActor {
  public:
    // The base fields and rpm_dep_path (empty when absent).
    explicit CreateMiniOsActor(const UpgradeActorArgs& args);

    // The check, then `cat <rpm_dep_path> | xargs rpm -ivh --root=<target_os_dir>` in rpm_dir
    // (the output on this program's standard output, no time limit); the process is left in
    // workspace after the install, whatever its outcome. A failed check installs nothing and
    // leaves the working folder as it was. Errors reading the list or changing folders pass.
    bool run() override;

    // Every entry of the list (split at line ends, not trimmed) must be a package file in
    // rpm_dir whose digest, computed in this process, equals the checksum of the check result;
    // the first that is not ends the check. An entry that is no plain file name counts as a
    // lost file. The list file that cannot be read raises base::fs::OsError.
    bool _check_rpm_sha256();

    std::string rpm_dep_path;
};

}  // namespace vx::upgrade::prior_uplift
