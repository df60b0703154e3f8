// The backup stage: the source system saved into the store path of /etc/pev/pev.conf. Run by the
// `backup` sub-command and by the pre-upgrade backup step.
#pragma once

#include <string>

#include "upgrade/backup/backup_args.hpp"

namespace vx::upgrade::backup {

class BackupFiles {
  public:
    // Takes target_os_dir and src_os_type (empty when absent); nothing else of `args`.
    explicit BackupFiles(const BackupArgs& args);

    // Switches the stage log to "backup", logs the banner and the start time (UTC), then runs
    // the file list, the space check, the split and the copy, each made from the record its
    // predecessor returned; false at the first that fails. Errors of the actors are not caught.
    // Its last line after a whole copy: "saved N files (S) to STORE", N the paths copied and S
    // their size as du measured it.
    bool run() const;

  private:
    std::string target_os_dir_;
    std::string src_os_type_;
};

}  // namespace vx::upgrade::backup
