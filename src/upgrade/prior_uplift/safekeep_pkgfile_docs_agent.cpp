/*
 * Adapts the backup stage to the actor interface, so that a failed backup ends the pre-upgrade
 * like any other step.
 */
#include "upgrade/prior_uplift/safekeep_pkgfile_docs_agent.hpp"

#include "upgrade/backup/backup_files.hpp"

namespace vx::upgrade::prior_uplift {

bool BackupRpmFilesActor::run() {
    backup::BackupArgs args;
    args.target_os_dir = target_os_dir;
    args.src_os_type = src_os_type;
    return backup::BackupFiles(args).run();
}

}  // namespace vx::upgrade::prior_uplift
