#include "upgrade/backup/backup_files.hpp"

#include <utility>

#include "base/clock.hpp"
#include "upgrade/backup/backup_space_check_actor.hpp"
#include "upgrade/backup/do_backup_file_actor.hpp"
#include "upgrade/backup/get_backup_file_list_actor.hpp"
#include "upgrade/backup/split_backup_file_actor.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/common/utils.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::backup {

namespace {

// A size of KiB as "512 KiB", "12.3 MiB" or "4.0 GiB".
std::string size_text(std::int64_t kib) {
    if (kib < 1024)
        return std::to_string(kib) + " KiB";
    const bool gib = kib >= 1024 * 1024;
    const std::int64_t unit = gib ? 1024 * 1024 : 1024;
    // One decimal, rounded half up, in integers.
    const std::int64_t tenths = (kib * 10 + unit / 2) / unit;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + (gib ? " GiB" : " MiB");
}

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
    if (!run_actor<GetBackupFileListActor>(args) || !run_actor<BackupSpaceCheckActor>(args))
        return false;
    std::int64_t kib = 0;
    for (const auto& [path, size] : BackupArgs::value_or_empty(args.backup_file_size))
        kib += size;
    if (!run_actor<SplitBackupFileActor>(args))
        return false;
    std::size_t files = 0;
    for (const PathList& chunk : BackupArgs::value_or_empty(args.split_file_list))
        files += chunk.size();
    if (!run_actor<DoBackupFileActor>(args))
        return false;
    log().info("saved " + std::to_string(files) + " files (" + size_text(kib) + ") to " +
               get_store_path(std::string(COMMON_PEV_CONF_PATH)));
    return true;
}

}  // namespace vx::upgrade::backup
