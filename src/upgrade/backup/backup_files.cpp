#include "upgrade/backup/backup_files.hpp"

#include <utility>

#include "base/clock.hpp"
#include "upgrade/backup/backup_space_check_actor.hpp"
#include "upgrade/backup/do_backup_file_actor.hpp"
#include "upgrade/backup/get_backup_file_list_actor.hpp"
#include "upgrade/backup/split_backup_file_actor.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::backup {

namespace {

template <class Actor>
bool run_actor(BackupArgs& args) {
    Actor actor(args);
    ActorResult result = actor.run();
    if (!result.ok)
        return false;
    args = std::move(result.args);
    return true;
}

}  // namespace

BackupFiles::BackupFiles(const BackupArgs& args)
    : target_os_dir_(BackupArgs::value_or_empty(args.target_os_dir)),
      src_os_type_(BackupArgs::value_or_empty(args.src_os_type)) {}

bool BackupFiles::run() const {
    Log::set_log_stage(log(), "backup");
    log().info(std::string(COMMON_BACKUP_STAGE));
    log().info("the stage start time is:" + base::clock::utc_now());
    BackupArgs args;
    args.src_os_type = src_os_type_;
    args.target_os_dir = target_os_dir_;
    return run_actor<GetBackupFileListActor>(args) && run_actor<BackupSpaceCheckActor>(args) &&
           run_actor<SplitBackupFileActor>(args) && run_actor<DoBackupFileActor>(args);
}

}  // namespace vx::upgrade::backup
