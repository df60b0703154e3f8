// Smoke tests of basic commands on the upgraded host: each actor runs one bash script of the
// installed folder <sources>/env_check/smoke_test/local_sh and passes when it exits with 0.
//
// A script runs as the argument vector `bash -x <script>` (no shell in between) under
// kScriptPolicy, with both output streams appended to its log
// /var/log/Velantrimox/smoke-test/<script name up to its first ".">/<that name>.log (0600).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/process_policy.hpp"
#include "common/constants/limits.hpp"
#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

inline constexpr std::string_view VL_LOG_DIR = "/var/log/Velantrimox";

struct QzBaseActor : BaseCheckActor {
    // A script that never ends must not hold up the whole run: 300 s each, own session, so that
    // the limit ends its children too; a status other than 0 fails; nothing raised, nothing
    // logged by the runner.
    static constexpr base::process::Policy kScriptPolicy{.time_limit = common::SMOKE_TEST_TIME_LIMIT,
                                                         .new_session = true,
                                                         .fails_on = base::process::FailureRule::NonZeroStatus};

    static inline const std::string name = "QzBaseActor";
    static inline const std::string description = "this is Tessarion base test actor.";
    static inline const std::string level = "low";
    static inline const std::string priority = "unnecessary";
    static inline const std::vector<std::string> task_type{std::string(TaskType::SYSTEM_UPGRADE)};
    // A smoke test reads nothing of the node.
    static constexpr auto reads = flow::NOTHING;
    static constexpr auto writes = flow::NOTHING;

    // The installed script folder.
    static std::string sh_dir();
    // The log folder of a script: VL_LOG_DIR/smoke-test/<name up to its first ".">.
    static std::string log_dir(std::string_view sh_file);
    // Runs one script as told above.
    static ReturnMessage run_script(std::string_view sh_file);
};

// A registered smoke test: `Self` sets class_name, name, description and sh_file.
template <class Self>
struct QzScriptActor : QzBaseActor {
    static ReturnMessage run(Node&) { return run_script(Self::sh_file); }
};

}  // namespace vx::env_check
