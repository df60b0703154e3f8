// The entry of each stage that the runners and the pre-upgrade workflow call, in one table
// that tests replace. Every entry answers true when its stage succeeded; a failure it raises
// is not caught by its callers.
#pragma once

#include <functional>

#include "kiv/model/args.hpp"

namespace vx::kiv {

struct StageEntries {
    using Entry = std::function<bool(const Args&)>;
    using PlainEntry = std::function<bool()>;

    // Host and target checks; stores start_check_time first.
    Entry check;
    // The pre-upgrade report from the check results.
    PlainEntry report;
    Entry backup;
    Entry partition;
    Entry swap;
    Entry remove;
    Entry pre_rollback;
    // The pre-upgrade stage: the upgrade initramfs, its boot entry and the reboot question.
    Entry prior_uplift;
    // The upgrade at once inside a second root.
    PlainEntry double_region;
};

// The stage bodies of this program.
StageEntries default_stage_entries();

// The process's table, default_stage_entries() until a test replaces it.
StageEntries& stage_entries();

}  // namespace vx::kiv
