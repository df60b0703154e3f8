#include "upgrade/backup/backup_files.hpp"

#include <utility>

#include "base/backup_record.hpp"
#include "base/clock.hpp"
#include "base/folder_guard.hpp"
#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/sub_directory_set.hpp"
#include "common/host_changes.hpp"
#include "common/store_room.hpp"
#include "common/swap_files.hpp"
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

// The actor's step; its record replaces `args` after a success.
template <class Actor>
bool run_actor(Actor& actor, BackupArgs& args) {
    ActorResult result = actor.run();
    if (!result.ok)
        return false;
    args = std::move(result.args);
    return true;
}

template <class Actor>
bool run_actor(BackupArgs& args) {
    Actor actor(args);
    return run_actor(actor, args);
}

// What the record's exclude= lines name: the exclude folders as the list left them out, and the
// store itself where it lies in a saved tree outside them (the copy never takes it).
std::vector<std::string> left_out(std::vector<std::string> excluded, const std::string& store,
                                  const std::vector<std::string>& backup_dirs) {
    if (covered_by_backup_dir(store, backup_dirs) && !base::fs::SubDirectorySet(excluded).holds(store))
        excluded.push_back(store);
    return excluded;
}

// The listed paths looked at again after the copy: what changed while rsync read it is copied
// again into the held store while that keeps BACKUP_DISK_SPACE_THRESHOLD MiB free, each change
// logged. No value after the copy failed; changes that are not whole after their error lines, the
// closing note saying what stays torn.
std::optional<common::HostChanges> copy_changed_again(const common::Listing& listing, const DoBackupFileActor& copy,
                                                      const base::guard::HeldFolder& held, const std::string& store) {
    common::AgainRoom room;
    room.reserve_kib = BACKUP_DISK_SPACE_THRESHOLD * 1024;
    room.free_kib = [&held]() -> std::int64_t {
        try {
            return common::free_kib(base::fs::fs_usage(held.fd(), held.path()));
        } catch (const base::fs::OsError&) {
            return 0;
        }
    };
    try {
        room.allocation = base::fs::allocation(held.fd(), base::fs::fs_usage(held.fd(), held.path()), held.path());
    } catch (const base::fs::OsError&) {
    }
    const std::string log_file = Log().log_file();
    // The stage's own files change while it runs.
    const std::vector<std::string> own{log_file, copy.list_file()};
    std::optional<common::HostChanges> changes = common::copy_changed_again(
        listing, own, room, [&copy, &store](const PathList& paths) { return copy.copy_again(paths, store); });
    if (!changes)
        return changes;
    common::log_change_lines(
        *changes, [](const std::string& line) { log().error(line); },
        [](const std::string& line) { log().warning(line); });
    if (!changes->whole()) {
        const std::string torn = common::torn_note(*changes, log_file, BACKUP_DISK_SPACE_THRESHOLD);
        log().error("no completion record is written: " + torn);
        base::interrupt::set_closing_note(base::interrupt::closing_note() + "; " + torn);
    }
    return changes;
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
    common::set_copy_changes_note({});
    log().info(std::string(COMMON_BACKUP_STAGE));
    log().info("the stage start time is:" + base::clock::utc_now());
    BackupArgs args;
    args.src_os_type = src_os_type_;
    args.target_os_dir = target_os_dir_;
    GetBackupFileListActor list(args);
    if (!run_actor(list, args))
        return false;
    const std::vector<std::string> excluded = list.exclude_dirs();
    BackupSpaceCheckActor space(args);
    if (!run_actor(space, args))
        return false;
    // The folder emptied, which the copy fills: the record goes into it, and only while the store
    // path still names it.
    const std::optional<base::guard::HeldFolder> held = space.take_held_store();
    std::int64_t kib = 0;
    for (const auto& [path, size] : BackupArgs::value_or_empty(args.backup_file_size))
        kib += size;
    if (!run_actor<SplitBackupFileActor>(args))
        return false;
    std::size_t files = 0;
    for (const PathList& chunk : BackupArgs::value_or_empty(args.split_file_list))
        files += chunk.size();
    const std::vector<std::string> backup_dirs = get_back_up_directory(std::string(COMMON_PEV_CONF_PATH));
    const std::vector<base::backup_record::Tree> trees =
        saved_trees(BackupArgs::value_or_empty(args.split_file_list), backup_dirs);
    DoBackupFileActor copy(args);
    if (!run_actor(copy, args))
        return false;
    const std::string store = get_store_path(std::string(COMMON_PEV_CONF_PATH));
    if (!held || store.empty() || !held->named_by(base::fs::realpath(store))) {
        log().error("the store path " +
                    (store.empty() ? std::string("of ") + std::string(COMMON_PEV_CONF_PATH) : store) +
                    " no longer names the folder that was emptied and filled (it was replaced during the copy): no "
                    "completion record is written; check what replaced it and run the backup again");
        return false;
    }
    const std::optional<common::HostChanges> changes = copy_changed_again(space.listing(), copy, *held, store);
    if (!changes || !changes->whole()) {
        copy.do_clean();
        return false;
    }
    // The swap files' copies whole (rsync -S made holes of their zeros), as a restore must put them.
    for (const std::string& failure : common::fill_swap_copies(held->fd(), common::host_swap_files()))
        log().warning("the store's copy of the swap file " + failure +
                      " keeps holes, which a restore must fill (it does, given the room)");
    // The last step: only a store whose copy is on the disk gets its completion record.
    try {
        base::backup_record::write(held->fd(), held->path(), "pev", src_os_type_, trees,
                                   left_out(excluded, held->path(), backup_dirs));
    } catch (const base::fs::OsError& e) {
        log().error(std::string(e.what()) + ": the completion record of the store path " + store +
                    " cannot be written");
        return false;
    }
    base::interrupt::set_closing_note({});
    const std::string note = common::changes_note(*changes, Log().log_file());
    common::set_copy_changes_note(note);
    log().info("saved " + std::to_string(files) + " files (" + size_text(kib) + ") to " + store + note);
    return true;
}

}  // namespace vx::upgrade::backup
