#pragma once

// The policy of the check side's runner of outside programs (component/command.hpp's Command
// runs under it). It lives here, below the components, so that the tools can run a command the
// same way without naming the component.

#include <optional>

#include "base/process_policy.hpp"
#include "common/logger_generator.hpp"

namespace vx::probe {

// No time limit unless the call gives one; each child in a session of its own; UTF-8, strict;
// only a failure to run fails (the status is not judged); start, time-out and decoding failures
// logged and given as the empty text, a pipeline's time-out and failures while waiting raised;
// error output logged through the upgrade-check log.
inline constexpr base::process::Policy COMMAND_POLICY{
    .time_limit = std::nullopt,
    .new_session = true,
    .fails_on = base::process::FailureRule::FailedToRun,
    .raises = {.wait = true, .pipeline_timeout = true},
    .logging = {.to = &common::UPLIFT_PROBE_LOG,
                .error_output = "command execute ERROR,Because:{err}",
                .pipeline_error_output = "command execute ERROR,Because:{err}"},
};

}  // namespace vx::probe
