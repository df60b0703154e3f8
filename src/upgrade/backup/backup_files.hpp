// The backup stage: the source system saved into the store path of /etc/pev/pev.conf. Run by the
// `backup` sub-command and by the pre-upgrade backup step.
#pragma once

#include <string>
#include <vector>

#include "base/backup_record.hpp"
#include "upgrade/backup/backup_args.hpp"

namespace vx::upgrade::backup {

// The trees of the completion record: each backup folder with the saved paths at or below it, in
// the order given, then "/" with the saved paths outside them (the packaged files) when any.
std::vector<base::backup_record::Tree> saved_trees(const ChunkList& chunks,
                                                   const std::vector<std::string>& backup_dirs);

class BackupFiles {
  public:
    // Takes target_os_dir and src_os_type (empty when absent); nothing else of `args`.
    explicit BackupFiles(const BackupArgs& args);

    // Switches the stage log to "backup", logs the banner and the start time (UTC), then runs
    // the file list, the space check, the split and the copy, each made from the record its
    // predecessor returned; false at the first that fails. Errors of the actors are not caught.
    // The space check judges the store's room before anything in it changes, then removes the
    // store's completion record before it empties the store; after a whole copy the store's copies
    // of the host's swap files are filled again (common::fill_swap_copies: a failure is a WARNING)
    // and the record is written (tool "pev", the source type, saved_trees). From that
    // removal until the record is written, the interrupt closing note is the store's
    // unfinished_backup_line (it stays after a failure, for the stage's closing line).
    // After the copy the listed paths are looked at again (common::copy_changed_again): what
    // changed since the space check looked is copied again while the store keeps
    // BACKUP_DISK_SPACE_THRESHOLD MiB free, each change a WARNING line; a file that changed again
    // during that copy, or that the room left uncopied, is an ERROR line, and the stage ends
    // false without the record, the closing note naming those files.
    // Its last line after a whole copy: "saved N files (S) to STORE", N the paths copied and S
    // their size as du measured it, followed by common::changes_note when the host changed (that
    // note is also common::copy_changes_note, for the closing line).
    bool run() const;

  private:
    std::string target_os_dir_;
    std::string src_os_type_;
};

}  // namespace vx::upgrade::backup
