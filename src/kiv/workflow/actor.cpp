#include "kiv/workflow/actor.hpp"

#include "kiv/common/logger.hpp"
#include "kiv/workflow/stage_entries.hpp"

namespace vx::kiv {

namespace {

bool judged(bool ok, const char* error_line) {
    if (!ok)
        log().error(error_line);
    return ok;
}

}  // namespace

bool run_swap(const Args& args) {
    return judged(stage_entries().swap(args), "swap stage error");
}

bool run_partition(const Args& args) {
    return judged(stage_entries().partition(args), "partition stage error");
}

bool run_check(const Args& args) {
    const StageEntries& entries = stage_entries();
    return judged(entries.check(args) && entries.report(), "check stage error");
}

bool run_backup(const Args& args) {
    return judged(stage_entries().backup(args), "back up files error");
}

bool run_remove(const Args& args) {
    return judged(stage_entries().remove(args), "remove rpms error");
}

bool run_pre_rollback(const Args& args) {
    return judged(stage_entries().pre_rollback(args), "pre rollback error");
}

StageRunner runner_for(SubCommand command) {
    switch (command) {
        case SubCommand::None:
            return {};
        case SubCommand::PreUpgrade:
            return run_prior_uplift;
        case SubCommand::PreRollback:
            return run_pre_rollback;
        case SubCommand::Rescue:
            return run_host_salvage;
        case SubCommand::Remove:
            return run_remove;
        case SubCommand::Check:
            return run_check;
        case SubCommand::Backup:
            return run_backup;
        case SubCommand::Partition:
            return run_partition;
        case SubCommand::Swap:
            return run_swap;
    }
    return {};
}

}  // namespace vx::kiv
