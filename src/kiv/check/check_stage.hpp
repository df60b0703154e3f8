// The check stage: it stores start_check_time, then runs every host check of the list in
// order, each whatever the ones before it gave, and fails when any of them failed. The facts
// file is appended to, never emptied.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kiv/model/args.hpp"

namespace vx::kiv {

struct HostCheck {
    std::string name;
    std::function<bool(const Args&)> run;
};

// The checks in the order the stage runs them: the host facts (the backup space not under
// --nobackup), the release version, the kernel exclusion (an item of the pre-upgrade report),
// the file capabilities (into COMMON_FILE_CAP_RESULT), network facts, key files, the fstab
// nesting (it only warns), with --chroot install the chroot path, the target repository's
// distribution, with --path the new image's facts, and the test transaction.
std::vector<HostCheck> check_stage_checks();

// The stage over `checks`: a check that throws fails ("<name> check failed: <error>") and the
// next one runs.
bool run_check_stage(const Args& args, const std::vector<HostCheck>& checks);

}  // namespace vx::kiv
