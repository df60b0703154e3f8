#include "kiv/workflow/stage_entries.hpp"

#include <string>

#include "kiv/check/check_stage.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/partition/stage.hpp"
#include "kiv/pre_rollback/rollback.hpp"
#include "kiv/prior_uplift/upgrade.hpp"

namespace vx::kiv {

namespace {

StageEntries::Entry not_available(std::string stage) {
    return [stage = std::move(stage)](const Args&) {
        log().error("%s stage is not available in this build", stage);
        return false;
    };
}

StageEntries::PlainEntry plain_not_available(std::string stage) {
    return [stage = std::move(stage)] {
        log().error("%s stage is not available in this build", stage);
        return false;
    };
}

}  // namespace

StageEntries default_stage_entries() {
    return StageEntries{
        .check = [](const Args& args) { return run_check_stage(args, check_stage_checks()); },
        .report = plain_not_available("report"),
        .backup = not_available("backup"),
        .partition = [](const Args& args) { return partition::for_partition_process(args); },
        .swap = not_available("swap"),
        .remove = not_available("remove"),
        .pre_rollback = [](const Args& args) { return Rollback().do_rollback(args); },
        .prior_uplift = [](const Args& args) { return Upgrade().upgrade(args); },
        .double_region = [] { return Upgrade().upgrade_for_double_region(); },
    };
}

StageEntries& stage_entries() {
    static StageEntries entries = default_stage_entries();
    return entries;
}

}  // namespace vx::kiv
