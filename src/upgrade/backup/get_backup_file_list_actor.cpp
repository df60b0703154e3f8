/*
 * Builds the list of paths that the backup copies from two sources: what the installed packages
 * own and what lies below the configured backup folders. The run reads the exclude and backup
 * folders into members first, because the later steps take them from there. The package queries
 * leave out what a backup folder covers and pass the other paths through add_saved_forms, which
 * may add the same link many times; deduplicate_files then settles order, existence and repeats.
 * Entries of linked top folders are dropped last, from the merged list. An empty list is how a
 * step tells its caller that it failed, and it ends the run.
 */
#include "upgrade/backup/get_backup_file_list_actor.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "base/fs.hpp"
#include "base/progress.hpp"
#include "base/sub_directory_set.hpp"
#include "base/text.hpp"
#include "common/argument_runs.hpp"
#include "common/rpm_query.hpp"
#include "upgrade/common/command.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/common/label_slices.hpp"
#include "upgrade/common/package_listings.hpp"
#include "upgrade/common/utils.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::backup {

namespace fs = base::fs;
namespace text = base::text;

namespace {

// lstat looks at the entry itself, so a link is recognised even when its target is missing. A path
// that cannot be read counts as no link.
bool is_symlink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Whole components: "/etc" holds "/etc/x", not "/etcd"; "/" holds every absolute path.
bool is_path_or_below(std::string_view path, std::string_view folder) {
    if (!path.starts_with(folder))
        return false;
    // The size test comes first, so the index is within the path. For "/etcd" and the folder
    // "/etc", path[4] is 'd' and the answer is false; for "/etc/x" it is '/' and the answer is
    // true.
    return path.size() == folder.size() || folder.ends_with('/') || path[folder.size()] == '/';
}

// umask has no call that only reads: the mask is set to 0 to learn the old one and put back at
// once. It belongs to the whole process, not to one thread.
mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

bool covered_by_backup_dir(std::string_view path, const std::vector<std::string>& backup_dirs) {
    // An empty folder is passed over because every absolute path starts with the empty text and
    // has '/' at index 0, so it would seem to cover them all.
    return std::any_of(backup_dirs.begin(), backup_dirs.end(),
                       [&](const std::string& dir) { return !dir.empty() && is_path_or_below(path, dir); });
}

void scan_dir_files(const std::string& dirname, PathList& file_list, const fs::SubDirectorySet* excluded) {
    auto kept = [&](const std::string& path) { return excluded == nullptr || !excluded->holds(path); };
    // The exclude folders are not asked about a regular file given as the entry itself;
    // deduplicate_files drops it later if one of them holds it.
    if (fs::isfile(dirname)) {
        file_list.push_back(dirname);
        return;
    }
    if (!fs::isdir(dirname))
        return;
    // Listed before the exclusion is looked at, so a folder that cannot be listed throws even when
    // it is excluded.
    const bool has_entries = !fs::listdir(dirname).empty();
    // Everything below an excluded folder is excluded too: such a folder is not entered.
    if (!kept(dirname))
        return;
    file_list.push_back(dirname);
    if (!has_entries)
        return;
    fs::walk(dirname, [&](const std::string& dirpath, std::vector<std::string>& dirnames,
                          const std::vector<std::string>& filenames) {
        for (const auto& name : filenames)
            if (std::string path = fs::join(dirpath, name); kept(path))
                file_list.push_back(std::move(path));
        // Erasing from the walk's own list is what keeps it out of those folders. It must come
        // before the loop below, which lists the names that are left.
        std::erase_if(dirnames, [&](const std::string& name) { return !kept(fs::join(dirpath, name)); });
        for (const auto& name : dirnames)
            file_list.push_back(fs::join(dirpath, name));
    });
}

PathList deduplicate_files(const PathList& package_files, const PathList& backup_dir_files,
                           const std::vector<std::string>& exclude_dirs) {
    PathList result;
    std::unordered_set<std::string> seen;
    // Built once for both lists, since each entry is checked against it.
    const fs::SubDirectorySet excluded(exclude_dirs);
    auto take = [&](const std::string& entry) {
        if (entry.empty() || entry.front() == '\n' || !fs::lexists(entry) || excluded.holds(entry))
            return;
        // insert reports true only for a path not met before, so the first appearance fixes the
        // position. The package list is taken first and therefore keeps its order ahead of the
        // walk's entries.
        if (seen.insert(entry).second)
            result.push_back(entry);
    };
    for (const auto& entry : package_files)
        take(entry);
    for (const auto& entry : backup_dir_files)
        take(entry);
    return result;
}

void add_saved_forms(const std::string& path, const std::vector<std::string>& covering, LinkedWays& ways,
                     PathList& out) {
    // A relative path, or one directly below "/" such as "/srv", has no folder on its way that
    // could be a link, and is saved as it stands.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || path.front() != '/') {
        out.push_back(path);
        return;
    }
    const std::string parent = path.substr(0, slash);
    // The cache is keyed by the parent folder, so the files of one folder share one reading of the
    // links. An empty link text records that there is none on the way.
    auto way = ways.find(parent);
    if (way == ways.end()) {
        // (the first link on the way, and the folder that the whole way leads to)
        std::pair<std::string, std::string> found;
        // Tries each prefix that ends at a component border, shortest first. For the parent
        // "/srv/www" these are "/srv" (at = 4) and "/srv/www" (at = 8); if "/srv" is a link to
        // var/srv, the search stops there with the real folder "/var/srv/www".
        for (std::size_t at = 1; at <= parent.size(); ++at) {
            if (at != parent.size() && parent[at] != '/')
                continue;
            if (const std::string prefix = parent.substr(0, at); is_symlink(prefix)) {
                found = {prefix, fs::realpath(parent)};
                break;
            }
        }
        way = ways.emplace(parent, std::move(found)).first;
    }
    const auto& [link, real] = way->second;
    if (link.empty()) {
        out.push_back(path);
        return;
    }
    // Only the parent was resolved; the last component is joined on unchanged, so a path that is
    // itself a link stays one. With /var as a backup folder, "/srv/www/index.html" adds just
    // "/srv", because "/var/srv/www/index.html" is covered.
    for (std::string form : {link, fs::join(real, path.substr(slash + 1))})
        if (!covered_by_backup_dir(form, covering))
            out.push_back(std::move(form));
}

void remove_unnecessary_dir(PathList& file_list, const std::vector<std::string>& top_dirs) {
    for (const auto& top : top_dirs) {
        if (!is_symlink(top))
            continue;
        // With /bin linked to usr/bin, a package's "/bin/ls" may have come in as "/bin" and
        // "/usr/bin/ls": the first goes here, the second stays.
        std::erase_if(file_list, [&](const std::string& entry) { return is_path_or_below(entry, top); });
    }
}

ActorResult GetBackupFileListActor::run() {
    // No value means that the reading failed; an empty list of exclude folders is accepted.
    std::optional<std::vector<std::string>> excluded = get_exclude_directory(std::string(COMMON_PEV_CONF_PATH));
    if (!excluded) {
        log().error("get exclude directory failed");
        return {};
    }
    // Both members must be filled before get_all_files, whose helpers read them and take no folder
    // arguments.
    user_exclude_dir_ = std::move(*excluded);
    user_backup_dir_ = get_back_up_directory(std::string(COMMON_PEV_CONF_PATH));
    if (user_backup_dir_.empty()) {
        log().error("get backup directory failed");
        return {};
    }
    // A store path that does not exist or is not acceptable fails before the long listing
    // (get_store_path logs why); the space check judges the store itself.
    if (get_store_path(std::string(COMMON_PEV_CONF_PATH)).empty())
        return {};
    PathList file_list = get_all_files();
    if (file_list.empty()) {
        log().error("get all all backup files error");
        return {};
    }
    remove_unnecessary_dir(file_list);
    BackupArgs next;
    next.src_os_type = src_os_type();
    next.target_os_dir = target_os_dir();
    next.file_list = std::move(file_list);
    return {true, std::move(next)};
}

PathList GetBackupFileListActor::get_all_files() {
    log().info("get all backup files");
    // An empty package list counts as a failure, whether the query failed or every owned path was
    // covered by a backup folder.
    PathList package_files = src_os_type() == UBUNTU ? get_all_deb_files() : get_all_rpm_files();
    if (package_files.empty()) {
        log().error("get all rpm files list error");
        return {};
    }
    PathList backup_dir_files = get_backup_dir_files();
    if (backup_dir_files.empty()) {
        log().error("get all files list in backup dir error");
        return {};
    }
    // A path the copy cannot carry fails the stage here, before the store is touched: the
    // deduplication would drop it unseen (no call reaches it to tell that it exists).
    const fs::SubDirectorySet excluded(user_exclude_dir_);
    for (const PathList* list : {&package_files, &backup_dir_files})
        for (const std::string& path : *list)
            if (const auto line = common::uncarried_path_line(path); line && !excluded.holds(path)) {
                log().error(*line);
                return {};
            }
    log().debug("start to deduplicate files");
    // Merging comes after the path check, because it leaves out entries that lexists does not
    // find.
    PathList merged = deduplicate_files(package_files, backup_dir_files, user_exclude_dir_);
    if (merged.empty()) {
        log().error("deduplicate files error");
        return {};
    }
    log().info("get all backup files done");
    return merged;
}

// A configured folder that is not there must not count as covering, so presence is tested anew for
// each package listing.
std::vector<std::string> GetBackupFileListActor::present_backup_dirs() const {
    std::vector<std::string> present;
    for (const auto& dir : user_backup_dir_)
        if (fs::isdir(dir))
            present.push_back(dir);
    return present;
}

PathList GetBackupFileListActor::get_all_rpm_files() {
    log().info("get all rpm files in current system");
    PathList result;
    auto [status, packages_text] = Command::run_single_cmd_ret_code_and_msg({"rpm", "-qa"});
    if (status != 0)
        return result;
    const std::vector<std::string> packages = text::splitlines(packages_text);
    std::vector<std::string> labels;
    for (const auto& package : packages)
        if (!package.starts_with("filesystem-"))
            labels.push_back(text::rstrip(package));
    // Read once before the queries, so that every package is judged against the same folders.
    const std::vector<std::string> covering = present_backup_dirs();
    LinkedWays ways;
    auto take = [&](const std::string& files_text) {
        for (auto& line : text::splitlines(files_text))
            if (!covered_by_backup_dir(text::strip(line), covering))
                add_saved_forms(line, covering, ways, result);
    };
    const auto listings = package_listings();
    long long done = 0;
    for_each_label_slice(
        labels,
        [&](const std::vector<std::string>& slice) {
            done += static_cast<long long>(slice.size());
            base::progress::show(static_cast<long long>(labels.size()), done);
            return take_slice_listings(listings, slice, take);
        },
        [&](const std::string& label) {
            // The names variant hands the output over as the bytes rpm wrote, since a file name
            // need not be valid in the locale's encoding.
            auto [file_status, files_text] = Command::run_single_cmd_ret_code_and_names({"rpm", "-ql", label});
            // A package whose file query fails (it went away since the listing) adds nothing.
            if (file_status == 0)
                take(files_text);
        });
    log().debug("get all rpm files done");
    return result;
}

PathList GetBackupFileListActor::get_all_deb_files() {
    log().info("get all deb files in current system");
    PathList result;
    PathList complete;
    // dpkg -l prints five heading lines before the packages; awk skips them and keeps the second
    // column, the package name.
    const std::string packages_text = Command::run_mult_cmd({{"dpkg", "-l"}, {"awk", "NR>5{print $2}"}});
    if (packages_text.empty())
        return result;
    const std::vector<std::string> packages = text::splitlines(packages_text);
    const std::vector<std::string> covering = present_backup_dirs();
    LinkedWays ways;
    auto take = [&](const std::string& files_text) {
        for (const auto& line : text::splitlines(files_text)) {
            std::string path = text::strip(line);
            // dpkg -L names the root folder "/.", which is no entry to save. The prefix test also
            // passes over other dot names directly below "/".
            if (path.starts_with("/.") || !fs::exists(path))
                continue;
            if (!covered_by_backup_dir(path, covering))
                add_saved_forms(path, covering, ways, result);
            // The full list takes covered paths too, unlike the backup list. This push stays last
            // because it moves the path away.
            complete.push_back(std::move(path));
        }
    };
    long long done = 0;
    for_each_label_slice(
        packages,
        [&](const std::vector<std::string>& slice) {
            done += static_cast<long long>(slice.size());
            base::progress::show(static_cast<long long>(packages.size()), done);
            std::optional<std::vector<std::string>> listings = deb_slice_listings(slice);
            // Given back before any listing is taken, so neither list holds a part of this slice.
            if (!listings)
                return false;
            for (const std::string& listing : *listings)
                take(listing);
            return true;
        },
        // A package that is not installed (any more) lists nothing: dpkg's complaint is dropped.
        [&](const std::string& package) {
            take(Command::run_mult_cmd({{"dpkg", "-L", package}, {"sort", "-r"}}));
        });
    std::string content;
    for (const auto& path : complete)
        content += path + "\n";
    const std::string list_file = fs::join(target_os_dir(), "pev-upgrade/deb_file_lists");
    std::optional<mode_t> mode;
    // A new list file gets its mode cut by the process's mask: 0644 under a mask of 027 becomes
    // 0640. For one that exists, no mode is handed over.
    if (!fs::lexists(list_file))
        mode = DEB_FILE_LIST_MODE & ~current_umask();
    fs::write_file_atomic(list_file, content, mode);
    return result;
}

PathList GetBackupFileListActor::get_backup_dir_files() {
    log().info("get all files list in backup dir");
    PathList result;
    // The walk is given the exclude folders so that it need not enter large trees whose entries
    // would be dropped afterwards.
    const fs::SubDirectorySet excluded(user_exclude_dir_);
    for (const auto& dir : user_backup_dir_) {
        if (is_symlink(dir))
            continue;
        scan_dir_files(dir, result, &excluded);
    }
    log().debug("get all files list in backup dir done");
    return result;
}

}  // namespace vx::upgrade::backup
