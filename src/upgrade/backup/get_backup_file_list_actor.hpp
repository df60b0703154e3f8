// The first backup actor: every path the stage saves. The paths the installed packages own (rpm,
// or dpkg on an Ubuntu source) that no backup folder covers, and every entry below the
// configured backup folders, the folders included; minus empty, missing and excluded entries,
// each path once, and minus the entries of /bin, /sbin, /lib and /lib64 where that folder is a
// symbolic link. On an Ubuntu source it also writes every existing package-owned path to
// <target_os_dir>/pev-upgrade/deb_file_lists (0644 when new).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/sub_directory_set.hpp"
#include "upgrade/backup/backup_args.hpp"

namespace vx::upgrade::backup {

// The top folders whose entries are dropped when the folder is a symbolic link.
inline const std::vector<std::string> kLinkedTopDirs{"/bin", "/sbin", "/lib", "/lib64"};

// Whether one of `backup_dirs` (folders known to exist) is `path` or holds it, compared by whole
// components: /etc covers /etc and /etc/hosts, not /etcd/x.
bool covered_by_backup_dir(std::string_view path, const std::vector<std::string>& backup_dirs);

// Appends what one configured backup entry contributes: a regular file itself; a folder itself
// and then, folder by folder in os.walk order (entries in directory-read order), each folder's
// non-folder entries and then its sub-folders (a link to a folder is one entry and not entered).
// Anything else adds nothing. With `excluded`, the folder entries it holds are neither listed nor
// entered, and the other entries it holds are not listed (deduplicate_files would drop them all).
// Throws base::fs::OsError when the folder itself cannot be listed.
void scan_dir_files(const std::string& dirname, PathList& file_list,
                    const base::fs::SubDirectorySet* excluded = nullptr);

// The package list followed by the walk's list, without empty entries, entries that begin with
// a line feed, missing ones (links followed) and those in or below an exclude folder (whole
// components); each path once, in the order of its first appearance.
PathList deduplicate_files(const PathList& package_files, const PathList& backup_dir_files,
                           const std::vector<std::string>& exclude_dirs);

// Drops, for each of `top_dirs` that is a symbolic link, the entries equal to it or below it.
void remove_unnecessary_dir(PathList& file_list, const std::vector<std::string>& top_dirs = kLinkedTopDirs);

class GetBackupFileListActor : public BaseBackupFilesActor {
  public:
    explicit GetBackupFileListActor(const BackupArgs& args) : BaseBackupFilesActor(args) {}

    // (true, {src_os_type, file_list}); (false, {}) after its error lines, among them when the
    // store path does not exist or is not acceptable (get_store_path, judged before anything is
    // listed), or when a listed path outside the exclude folders is one the copy cannot carry
    // (common::uncarried_path_line, the line naming it).
    ActorResult run() override;

    // The exclude folders that run() read (real paths), which the list leaves out.
    const std::vector<std::string>& exclude_dirs() const { return user_exclude_dir_; }

  private:
    PathList get_all_files();
    PathList get_all_rpm_files();
    PathList get_all_deb_files();
    PathList get_backup_dir_files();
    // The configured backup folders that are folders now.
    std::vector<std::string> present_backup_dirs() const;

    std::vector<std::string> user_exclude_dir_;
    std::vector<std::string> user_backup_dir_;
};

}  // namespace vx::upgrade::backup
