// The pre-upgrade workflow: the check stage, then the double-region upgrade or the report and
// backup stages, then the pre-upgrade stage and, with --local, the upgrade script, each step
// recorded as finished in the retry file so that --retry resumes behind the last finished one;
// with --local --chroot install the new root's completion record (base/tree_record.hpp) follows
// the upgrade script, and then the script's entry of the switch, which it makes only for a root
// that holds the record. It ends with the residual-package item of the upgrade report. A
// termination signal ends it with the step it cut, whether the store holds a whole backup and
// the new root a whole new system, and the command to resume with.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>

#include "kiv/model/args.hpp"

namespace vx::kiv {

inline constexpr const char* KIV_RETRY_FILE_PATH = "/opt/kiv/.kiv_retry_file";
inline constexpr const char* PERFORM_UPLIFT_SCRIPT = "/opt/kiv/perform_uplift.sh";

// The preparing steps; a successful double-region upgrade ends the process with status 0
// through `finish` (std::exit unless replaced).
bool prepare_before_upgrade(
    const Args& args, const std::function<void(int)>& finish = [](int status) { std::exit(status); });

// A fresh retry file: "[kiv_retry]" and the five items at "1".
void init_kiv_retry_file(const std::string& kiv_retry_file_path);

// The first of the five items of the retry file that is not "0" ("" when the file is missing or
// every step is marked done): the step a retry starts from, the one that failed.
std::string first_unfinished_step(const std::string& kiv_retry_file_path);

// Adds "Upgrade info" to the upgrade report: "success" without residual packages, "pending"
// with their list, and "pending" with "Residual packages could not be listed" when the systemd
// release or the package query failed.
void report_remaing_rpms();

}  // namespace vx::kiv
