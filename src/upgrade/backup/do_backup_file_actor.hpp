// The last backup actor: each chunk copied into the store path by Velantrimox_rsync, every path
// under its full name (/etc/hosts as <store>/etc/hosts). A chunk's paths go to a list file
// (/opt/pev/deb_files_list on an Ubuntu source, else /opt/pev/rpm_files_list, 0600), each path
// followed by a NUL, that the next chunk, a failure or an interrupt removes; after a whole copy
// the last chunk's stays. The paths reach rsync as arguments (rsync_argument_runs) or else
// through the list file.
#pragma once

#include <string>
#include <vector>

#include "base/process.hpp"
#include "upgrade/backup/backup_args.hpp"

namespace vx::upgrade::backup {

// rsync's status for source files that vanished during the copy: a success here.
inline constexpr int RSYNC_WARNING_CODE = 24;

// The copy of one chunk: Velantrimox_rsync -aHAXS --numeric-ids --ignore-missing-args --from0
// --files-from=<list> / <store>.
base::process::Argv rsync_argv(const std::string& list_file, const std::string& store_path);

// The same copy with the paths handed over as arguments, which rsync takes in far faster than a
// list file it reads byte by byte: rsync_argv's options without --from0 and --files-from, then --no-recursive
// --dirs --relative (what --files-from implies), "--", the paths and the store. One argument
// vector per run, each within `max_bytes` of paths counted with their ends and pointers (0: the
// chunk shared out over a few runs that work side by side, common::shared_run_bytes). Every name of a file with several
// names is in one run, so that -H links them. None when a path would not name the same file both ways (not absolute, a
// line end or carriage return in it, an empty, ".", ".." or trailing component), and then the list file is used.
std::vector<base::process::Argv> rsync_argument_runs(const PathList& chunk, const std::string& store_path,
                                                     std::size_t max_bytes = 0);

class DoBackupFileActor : public BaseBackupFilesActor {
  public:
    // Reads split_file_list.
    explicit DoBackupFileActor(const BackupArgs& args);

    // (true, {}) once every chunk is copied ("complete backup stage", after a warning with the
    // count of listed paths that no longer exist when there are any); (false, {}) after the
    // list file was removed when there is no store path or rsync ended with a status other than
    // 0 or 24. Errors writing the list file are not caught.
    ActorResult run() override;

    const std::string& list_file() const;

    // One chunk's copy into `store`, through the list file where the paths cannot go as
    // arguments; false after the error line of a status other than 0 or 24.
    bool copy_chunk(const PathList& chunk, const std::string& store) const;
    // The copy again of `paths` after the whole copy (as copy_chunk), the list file left as the
    // last chunk's.
    bool copy_again(const PathList& paths, const std::string& store) const;
    // Removes the list file when there is one (a second try 2 s after a failed first one).
    void do_clean() const;

  private:
    // Runs the copy of `chunk` by `runs` side by side; false after the error line.
    static bool run_copy(std::vector<base::process::Argv> runs);

    bool do_files_backup();

    ChunkList all_split_file_list_;
    std::string rpm_files_list_ = "/opt/pev/rpm_files_list";
    std::string deb_files_list_ = "/opt/pev/deb_files_list";
};

}  // namespace vx::upgrade::backup
