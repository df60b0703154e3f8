/*
 * Builds a class record for each actor of this group, completes it with a marked description and
 * passes it to the registry. The shared templates do this for the plain cases, while the migration
 * detail actor takes a longer way because its record needs one more field. Adding an actor means
 * including its header and entering it in the register function.
 */
#include "env_check/check_actor/env_check/actor_texts.hpp"
#include "env_check/check_actor/env_check/back_dir_space_check_actor.hpp"
#include "env_check/check_actor/env_check/backup_file_check_actor.hpp"
#include "env_check/check_actor/env_check/big_file_check_actor.hpp"
#include "env_check/check_actor/env_check/business_list_actors.hpp"
#include "env_check/check_actor/env_check/duplicate_node_check_actor.hpp"
#include "env_check/check_actor/env_check/host_detail_actors.hpp"
#include "env_check/check_actor/env_check/path_attribute_scan_check_actor.hpp"
#include "env_check/check_actor/env_check/space_and_mount_actors.hpp"
#include "env_check/check_scheduler/actor_list.hpp"

namespace vx::env_check {

namespace {

// The actor's class with its description marked once, as it is entered.
template <class Actor>
ActorClass described() {
    ActorClass actor = actor_class<Actor>();
    // The text key comes from class_name, for example "MemoryCheckActor_description", so renaming
    // a class_name also changes the key under which its description is looked up.
    actor.description = actor_texts::marked(std::string(Actor::class_name) + "_description");
    return actor;
}

template <class Actor>
void enter(Register& registry) {
    registry.register_actor(described<Actor>());
}

}  // namespace

void register_node_backup_and_space_actors(Register& registry) {
    enter<DuplicateNodeCheckActor>(registry);
    enter<CheckTargetDetailActor>(registry);
    // Built by hand because enter registers the record at once and leaves no point at which to set
    // report_name. The field must be set before the call, which moves the record away; migrate is
    // not to be used after that.
    ActorClass migrate = described<CheckConfMigrateDetailActor>();
    migrate.report_name = &CheckConfMigrateDetailActor::report_name;
    registry.register_actor(std::move(migrate));
    enter<CheckBusinessRpmListActor>(registry);
    enter<CheckBusinessPersistRpmListActor>(registry);
    enter<CheckBusinessPathListActor>(registry);
    enter<CheckBackDirExistActor>(registry);
    enter<PathAttributeScanCheckActor>(registry);
    enter<BackDirSpaceCheckActor>(registry);
    enter<BtrfsCheckActor>(registry);
    enter<LowImportantDirMountCheckActor>(registry);
    enter<BackupFileCheckActor>(registry);
    enter<BigFileCheckActor>(registry);
    enter<MemoryCheckActor>(registry);
    enter<FstabCheckActor>(registry);
}

}  // namespace vx::env_check
