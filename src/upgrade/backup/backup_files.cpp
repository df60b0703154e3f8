#include "upgrade/backup/backup_files.hpp"

#include <utility>

#include "base/backup_record.hpp"
#include "base/clock.hpp"
#include "base/fs.hpp"
#include "base/interrupt.hpp"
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

std::vector<base::backup_record::Tree> saved_trees(const ChunkList& chunks,
                                                   const std::vector<std::string>& backup_dirs) {
    std::vector<std::string> folders;
    for (const std::string& dir : backup_dirs)
        if (!dir.empty())
            folders.push_back(dir);
    base::backup_record::TreeCount count(folders, [](const std::string& path, const std::string& folder) {
        return covered_by_backup_dir(path, {folder});
    });
    for (const PathList& chunk : chunks)
        for (const std::string& path : chunk)
            count.add(path);
    return count.trees();
}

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
    const std::vector<base::backup_record::Tree> trees = saved_trees(
        BackupArgs::value_or_empty(args.split_file_list), get_back_up_directory(std::string(COMMON_PEV_CONF_PATH)));
    if (!run_actor<DoBackupFileActor>(args))
        return false;
    const std::string store = get_store_path(std::string(COMMON_PEV_CONF_PATH));
    // The last step: only a store whose copy is on the disk gets its completion record.
    try {
        base::backup_record::write(base::fs::realpath(store), "pev", src_os_type_, trees);
    } catch (const base::fs::OsError& e) {
        log().error(std::string(e.what()) + ": the completion record of the store path " + store +
                    " cannot be written");
        return false;
    }
    base::interrupt::set_closing_note({});
    log().info("saved " + std::to_string(files) + " files (" + size_text(kib) + ") to " + store);
    return true;
}

}  // namespace vx::upgrade::backup
