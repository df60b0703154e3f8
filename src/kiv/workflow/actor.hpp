// The runners of Velantrimox-upgrade: one per sub-command, each handing the parsed command
// line to its stage entry (stage_entries()) and answering whether the sub-command succeeded.
// A runner logs one error line when its stage fails and catches nothing.
#pragma once

#include <functional>

#include "kiv/model/args.hpp"

namespace vx::kiv {

inline constexpr const char* KIV_VERSION = "1.1.3";

using StageRunner = std::function<bool(const Args&)>;

// "swap stage error".
bool run_swap(const Args& args);
// "partition stage error".
bool run_partition(const Args& args);
// The check entry, then the report entry (also after a failed check, so that the report names
// the failed checks); "check stage error" for a failure of either, then a closing line with the
// verdict, the failed items and the report's path.
bool run_check(const Args& args);
// "back up files error".
bool run_backup(const Args& args);
// "remove rpms error".
bool run_remove(const Args& args);
// "pre rollback error".
bool run_pre_rollback(const Args& args);
// The pre-upgrade workflow.
bool run_prior_uplift(const Args& args);
// The rescue script against the given root.
bool run_host_salvage(const Args& args);

// The runner bound to `command`; an empty function for SubCommand::None.
StageRunner runner_for(SubCommand command);

}  // namespace vx::kiv
