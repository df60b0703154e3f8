/*
 * Binds each stage to the function that carries it out and hands out one changeable table;
 * prepare_before_upgrade() and run_prior_uplift() call through it, so a replaced entry takes
 * effect there.
 */
#include "kiv/workflow/stage_entries.hpp"

#include "kiv/backup/backup_files.hpp"
#include "kiv/check/check_stage.hpp"
#include "kiv/partition/stage.hpp"
#include "kiv/pre_rollback/rollback.hpp"
#include "kiv/prior_uplift/upgrade.hpp"
#include "kiv/remove/remove_stage.hpp"
#include "kiv/report/report_stage.hpp"
#include "kiv/swap/swap_stage.hpp"

namespace vx::kiv {

StageEntries default_stage_entries() {
    // Designated initializers must follow the order in which StageEntries declares its members.
    // Rollback and Upgrade are built anew in each call, so no member state passes between calls.
    return StageEntries{
        .check = [](const Args& args) { return run_check_stage(args, check_stage_checks()); },
        .report = [] { return for_report_process(); },
        .backup = [](const Args& args) { return for_backup_process(args); },
        .partition = [](const Args& args) { return partition::for_partition_process(args); },
        .swap = [](const Args& args) { return for_swap_process(args); },
        .remove = [](const Args& args) { return for_remove_process(args); },
        .pre_rollback = [](const Args& args) { return Rollback().do_rollback(args); },
        .prior_uplift = [](const Args& args) { return Upgrade().upgrade(args); },
        .double_region = [] { return Upgrade().upgrade_for_double_region(); },
    };
}

StageEntries& stage_entries() {
    // Filled on the first call only; later calls see replaced entries.
    static StageEntries entries = default_stage_entries();
    return entries;
}

}  // namespace vx::kiv
