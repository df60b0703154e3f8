/*
 * Keeps the run's shared state in one function-local object, reset in place so that references
 * taken earlier stay valid.
 */
#include "kiv/workflow/run_state.hpp"

#include <chrono>
#include <string>

#include "kiv/common/constants.hpp"
#include "kiv/model/lock_record.hpp"

namespace vx::kiv {

RunState& run_state() {
    static RunState state;
    return state;
}

void init_run_state() {
    RunState& state = run_state();
    state = RunState{};
    state.prior_uplift_report.report_file = std::string(COMMON_PRE_REPORT);
    state.upgrade_report.report_file = std::string(COMMON_UPGRADE_REPORT);
    // The lock record lives outside RunState, so the assignment above does not reach it.
    kiv_lock().clear();
}

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace vx::kiv
