// The second backup actor: the KiB each listed regular file occupies (as du -k over 50 paths a
// run reports it),
// the store path emptied in place, and its free space (df -kP, 60 s at most), which must stay
// at least BACKUP_DISK_SPACE_THRESHOLD MiB once the files are in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/folder_guard.hpp"
#include "upgrade/backup/backup_args.hpp"

namespace vx::upgrade::backup {

// Paths measured by one du run.
inline constexpr std::size_t kDuBatch = 50;
// Seconds the df run may take.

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
std::optional<std::pair<std::int64_t, SizeMap>> du_window_sizes(const PathList& files, bool measure_here);

// The free KiB of df -kP's last line (its fourth field); no value when there is none.
std::optional<std::int64_t> read_df_available(const std::string& df_output);

class BackupSpaceCheckActor : public BaseBackupFilesActor {
  public:
    // Reads file_list.
    explicit BackupSpaceCheckActor(const BackupArgs& args);

    // (true, {src_os_type, backup_file_size, all_file_list}); (false, {}) when the store path
    // is not usable or keeps too little room.
    ActorResult run() override;

    // (total KiB, sizes) of the listed regular files (links followed), no value when du could
    // not be run.
    std::optional<std::pair<std::int64_t, SizeMap>> count_all_backup_file_size() const;

    // The store path emptied (its entries removed, the folder itself kept with its mode and owner)
    // and its free KiB, or -1 after the reason was logged. A store path that is a symbolic link,
    // the root folder or a system folder (also seen again through a bind mount), or that holds a
    // mount point, is refused before anything is removed; the entries are removed through the
    // held folder's descriptor (base::guard::hold), after the store's completion record is
    // removed (flushed) and the interrupt closing note names the store unfinished. While the
    // workspace records an upgrade entry (recorded_upgrade_entry), a WARNING says that the next
    // boot's switch needs this backup to finish, and the closing note says it is refused till then.
    // The folder emptied stays held (take_held_store).
    std::int64_t get_store_path_left_space();

    // The store folder that get_store_path_left_space emptied, still open: the folder the copy
    // fills and the completion record goes into. Nothing before that emptying or after a take.
    std::optional<base::guard::HeldFolder> take_held_store() { return std::exchange(held_, std::nullopt); }

  private:
    PathList all_file_list_;
    std::optional<base::guard::HeldFolder> held_;
};

}  // namespace vx::upgrade::backup
