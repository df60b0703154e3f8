// The last backup actor: each chunk copied into the store path by Velantrimox_rsync, every path
// under its full name (/etc/hosts as <store>/etc/hosts). A chunk's paths go to a list file
// (/opt/pev/deb_files_list on an Ubuntu source, else /opt/pev/rpm_files_list, 0600) that the
// next chunk, a failure or an interrupt removes; after a whole copy the last chunk's stays.
#pragma once

#include <string>

#include "base/process.hpp"
#include "upgrade/backup/backup_args.hpp"

namespace vx::upgrade::backup {

// rsync's status for source files that vanished during the copy: a success here.
inline constexpr int RSYNC_WARNING_CODE = 24;

// The copy of one chunk: Velantrimox_rsync -aHAX --numeric-ids --ignore-missing-args
// --files-from=<list> / <store>.
base::process::Argv rsync_argv(const std::string& list_file, const std::string& store_path);

class DoBackupFileActor : public BaseBackupFilesActor {
  public:
    // Reads split_file_list.
    explicit DoBackupFileActor(const BackupArgs& args);

    // (true, {}) once every chunk is copied ("complete backup stage"); (false, {}) after the
    // list file was removed when there is no store path or rsync ended with a status other than
    // 0 or 24. Errors writing the list file are not caught.
    ActorResult run() override;

    const std::string& list_file() const;

  private:
    bool do_files_backup();
    // Removes the list file when there is one (a second try 2 s after a failed first one).
    void do_clean() const;

    ChunkList all_split_file_list_;
    std::string rpm_files_list_ = "/opt/pev/rpm_files_list";
    std::string deb_files_list_ = "/opt/pev/deb_files_list";
};

}  // namespace vx::upgrade::backup
