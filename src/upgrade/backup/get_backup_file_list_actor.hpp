// The first backup actor: every path the stage saves. The paths the installed packages own (rpm,
// or dpkg on an Ubuntu source) that no backup folder covers (a link on their way saved as a link:
// add_saved_forms), and every entry below the
// configured backup folders, the folders included; minus empty, missing and excluded entries,
// each path once, and minus the entries of /bin, /sbin, /lib and /lib64 where that folder is a
// symbolic link. On an Ubuntu source it also writes every existing package-owned path to
// <target_os_dir>/pev-upgrade/deb_file_lists (0644 when new).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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
// a line feed, missing ones (a dangling link is there: it is saved as a link) and those in or
// below an exclude folder (whole components); each path once, in the order of its first
// appearance.
PathList deduplicate_files(const PathList& package_files, const PathList& backup_dir_files,
                           const std::vector<std::string>& exclude_dirs);

// The paths under which the copy saves a package's `path`, appended to `out`: the path itself;
// or, where a folder on its way is a symbolic link (/srv -> var/srv for /srv/www/index.html), the
// first such link, saved as a link, and the path where the links lead (/var/srv/www/index.html):
// the copy's --relative would make of the link a folder of the store, which a restore would put
// in the link's place. Each form that `covering` (backup folders) covers is left out (their walk
// saves it). The links on the way are read once a folder (`ways` keeps what was read).
using LinkedWays = std::unordered_map<std::string, std::pair<std::string, std::string>>;
void add_saved_forms(const std::string& path, const std::vector<std::string>& covering, LinkedWays& ways,
                     PathList& out);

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
