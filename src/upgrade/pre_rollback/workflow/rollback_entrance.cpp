/*
 * Runs the workflow that belongs to the source type: the constructor builds a map from type name
 * to factory, and run() looks the type up, creates the stage's record and passes it to the factory
 * found. An unknown type fails before any record or workflow exists.
 */
#include "upgrade/pre_rollback/workflow/rollback_entrance.hpp"

#include "upgrade/common/constant.hpp"
#include "upgrade/pre_rollback/workflow/rollback_workflows.hpp"

namespace vx::upgrade::pre_rollback {

RollbackEntrance::RollbackEntrance(std::string src_os_type)
    : src_os_type(std::move(src_os_type)), src_os_map(_register()) {}

RollbackMap RollbackEntrance::_register() {
    return {{std::string(SUSE11), make_workflow<RollbackForSuse11, RollbackBase, RollbackArgs>},
            {std::string(CENTOS6), make_workflow<RollbackForCentos6, RollbackBase, RollbackArgs>},
            {std::string(OTHERS), make_workflow<RollbackForOthers, RollbackBase, RollbackArgs>}};
}

bool RollbackEntrance::run() {
    log_stage_start("rollback", COMMON_ROLLBACK_STAGE);
    const auto* factory = src_os_map.find(src_os_type);
    if (factory == nullptr) {
        log().error("the src os type is illegal");
        return false;
    }
    RollbackArgs args(src_os_type);
    // A workflow that gives no result counts as failed, just like one answering false.
    if (!(*factory)(args)->run().value_or(false)) {
        log().error("pre rollback failed");
        return false;
    }
    log().info("please reboot as soon as possible");
    return true;
}

}  // namespace vx::upgrade::pre_rollback
