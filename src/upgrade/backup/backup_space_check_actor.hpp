// The second backup actor: the KiB each listed regular file occupies (as du -k over 50 paths a
// run reports it, each file counted once), and the room of the store path, judged before anything
// in it is removed: its free space and inodes (its file system's own figures) and what its
// emptying frees must leave at least BACKUP_DISK_SPACE_THRESHOLD MiB once the files and their
// folders are in, counted in the store's allocation unit, and an inode for each. Only then is the
// store emptied in place.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/folder_guard.hpp"
#include "common/disk_usage.hpp"
#include "common/host_changes.hpp"
#include "common/store_attributes.hpp"
#include "common/store_copy.hpp"
#include "common/store_room.hpp"
#include "upgrade/backup/backup_args.hpp"

namespace vx::upgrade::backup {

// Paths measured by one du run.
inline constexpr std::size_t kDuBatch = 50;

// The closing line of a backup that emptied the store at `store` and did not finish: no whole
// backup is there, and the command that makes one.
std::string unfinished_backup_line(const std::string& store, const std::string& src_os_type,
                                   const std::string& target_os_dir);

// The sizes du printed on its standard output ("<KiB>\t/<path>" lines; a later line for a path
// replaces an earlier one) and their sum. Other lines go to `unmatched`.
std::pair<std::int64_t, SizeMap> read_du_sizes(const std::string& du_output, PathList* unmatched = nullptr);

// (total KiB, sizes) as `du -k` reports them for `files` run over consecutive windows of
// kDuBatch paths, or no value after "count backup file size error" when du cannot be run. With
// `measure_here` a window is measured in this process from its files' inodes, and du runs only
// over a window that cannot be (common::du_k_sizes), so that its answer and complaint stand.
// With `own`, what lstat said of each file (common::regular_file_own) is what is measured here.
std::optional<std::pair<std::int64_t, SizeMap>> du_window_sizes(const PathList& files, bool measure_here,
                                                                const std::vector<struct stat>* own = nullptr);

class BackupSpaceCheckActor : public BaseBackupFilesActor {
  public:
    // Reads file_list.
    explicit BackupSpaceCheckActor(const BackupArgs& args);

    // (true, {src_os_type, backup_file_size, all_file_list}) with the store emptied; (false, {})
    // when the store path is not usable or keeps too little room, the store as it was (its
    // earlier backup and completion record kept), or when the emptying failed.
    ActorResult run() override;

    // (KiB, sizes) of the listed regular files (links followed) as du -k gives them, the KiB their
    // sum with each file once however many of its names the list holds; no value when du could
    // not be run. What the copy makes in the store for the listed paths (common::StoreCopy: its
    // inodes, folders, and its files in the store's allocation unit) is noted for the room
    // (get_store_path_left_space).
    std::optional<std::pair<std::int64_t, SizeMap>> count_all_backup_file_size();

    // The room of the store path for a backup whose files du counts at `needed` KiB, with nothing
    // removed: what the copy takes there (common::copy_room: its files and folders in the store's
    // allocation unit, base::fs::allocation_unit, and its inodes) against the free KiB and inodes
    // of the held store's file system (fstatvfs) and, when those alone are too few, what its
    // emptying frees (base::remover::emptying_frees); no value after the reason was logged. A store path that
    // is a symbolic link, the root folder or a system folder (also seen again through a bind mount), that holds a mount
    // point, that is not root's alone or that another run holds, is refused. The store judged stays held (and locked)
    // for empty_store_path.
    std::optional<common::StoreRoom> get_store_path_left_space(std::int64_t needed);

    // Whether the held store takes the costliest extended attribute sets and ACLs of the listed
    // paths (attributes_, tried on an unnamed file there), their longest link target and their
    // longest file (common::limits_refusal); false after the refusal, which names the host file,
    // was logged.
    bool attributes_fit();

    // Empties the store that get_store_path_left_space held: its completion record removed first
    // (flushed) and the interrupt closing note naming the store unfinished, then its entries
    // through the held folder's descriptor (base::guard::hold), then the store marked as this
    // stage's. While the workspace records an upgrade entry (recorded_upgrade_entry), a WARNING says
    // that the next boot's switch needs this backup to finish, and the closing note says it is
    // refused till then. False after the error line.
    bool empty_store_path();

    // The store folder that empty_store_path emptied, still open: the folder the copy fills and
    // the completion record goes into. Nothing before that emptying or after a take.
    std::optional<base::guard::HeldFolder> take_held_store() {
        return emptied_ ? std::exchange(held_, std::nullopt) : std::nullopt;
    }

    // The listed paths as count_all_backup_file_size looked at them, for the look again after
    // the copy.
    const common::Listing& listing() const { return listing_; }

  private:
    PathList all_file_list_;
    common::StoreCopy copy_;
    common::Listing listing_;
    // The listed paths' attribute sets, which attributes_scan_ (started by
    // count_all_backup_file_size, waited for by attributes_fit) looks at.
    common::HostAttributes attributes_;
    // The store path as the configuration names it, and the store held for it.
    std::string path_;
    std::optional<base::guard::HeldFolder> held_;
    bool emptied_ = false;
    // Joined by run, and by the destructor on every other way out.
    struct JoinedThread {
        std::thread thread;
        JoinedThread() = default;
        JoinedThread(const JoinedThread&) = delete;
        JoinedThread& operator=(const JoinedThread&) = delete;
        ~JoinedThread() { join(); }
        void join() {
            if (thread.joinable())
                thread.join();
        }
    };
    // Last: it ends (joined) before the members it reads.
    JoinedThread attributes_scan_;
};

}  // namespace vx::upgrade::backup
