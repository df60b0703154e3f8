// What the stages of one Velantrimox-upgrade run share in memory: the two report objects, the
// start times of the stages, and (kiv_lock(), model/lock_record.hpp) the lock's descriptor.
// Nothing of it reaches the disk; it ends with the process.
#pragma once

#include <optional>
#include <string>

#include "kiv/model/report.hpp"

namespace vx::kiv {

struct RunState {
    // Report file COMMON_PRE_REPORT; filled by the report stage.
    NormalReport prior_uplift_report;
    // Report file COMMON_UPGRADE_REPORT; the pre-upgrade workflow adds "Upgrade info" and writes it.
    NormalReport upgrade_report;
    // Seconds since the epoch; no value until the stage that owns the time has begun.
    std::optional<double> start_upgrade_time;
    std::optional<double> start_prior_uplift_time;
    std::optional<double> start_pre_rollback_time;
    std::optional<double> start_check_time;
    // Set by pre-rollback when the running system is not newer than the store (nothing done).
    bool rollback_needless = false;
    // Set by remove and swap when they ended well without changing a package: why nothing changed.
    std::string remove_untouched;
    std::string swap_untouched;
    // Set by remove when it refused before erasing anything: what the operator can do next.
    std::string remove_way_on;
};

// The process's state.
RunState& run_state();

// A fresh state: both reports empty with their report files, no start times, no lock recorded.
void init_run_state();

// The current time in seconds since the epoch, as the start times hold it.
double now_seconds();

}  // namespace vx::kiv
