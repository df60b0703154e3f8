/*
 * Copies the files that no rpm package owns from the system directories into the new tree.
 * Construction gathers every existing path the packages list into all_pkg_files and clears
 * inventory_complete when a query fails. run refuses an incomplete inventory, writes the resolved
 * package paths into the target tree, then walks each source directory and passes what is not
 * owned to rsync. Ownership is decided by comparing full paths as text.
 */
#include "upgrade/prior_uplift/mirror_docs_non_within_some_pkgfile_agent.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/rpm_query.hpp"
#include "upgrade/common/command.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/common/label_slices.hpp"
#include "upgrade/common/package_listings.hpp"
#include "upgrade/logger/log.hpp"
#include "upgrade/prior_uplift/keep_bundle/mirror_safekeep_store_agent.hpp"

namespace vx::upgrade::prior_uplift {

// The package queries run here, so the inventory is ready before run; a failed query is only
// recorded and makes run return false later.
RsyncFilesNotInAnyRPMActor::RsyncFilesNotInAnyRPMActor(const UpgradeActorArgs& args) : BaseUpgradeActor(args) {
    _get_all_rpm_files();
}

bool RsyncFilesNotInAnyRPMActor::_is_rpm_pkg(const std::string& line) {
    return keep_bundle::is_rpm_pkg(line);
}

bool RsyncFilesNotInAnyRPMActor::_run_rsync(const std::vector<std::string>& file_list, const std::string& src_dir,
                                            const std::string& target_dir) {
    return keep_bundle::run_rsync(file_list, src_dir, target_dir);
}

std::vector<std::string> RsyncFilesNotInAnyRPMActor::_get_all_rpm_packages() {
    int status = 0;
    std::vector<std::string> packages = keep_bundle::installed_packages(status);
    if (packages.empty()) {
        log().error("get all rpm packages failed, rpm -qa returned %d and no package", status);
        inventory_complete = false;
    }
    return packages;
}

void RsyncFilesNotInAnyRPMActor::_get_all_rpm_files() {
    auto take = [this](const std::string& listing) {
        for (const std::string& line : base::text::splitlines(listing))
            if (std::string path = base::text::strip(line); base::fs::exists(path))
                all_pkg_files.push_back(std::move(path));
    };
    const std::vector<std::string> packages = _get_all_rpm_packages();
    // Without packages no listings are requested; the inventory is already marked incomplete by
    // then.
    const auto listings = packages.empty() ? std::nullopt : package_listings();
    for_each_label_slice(
        packages, [&](const std::vector<std::string>& slice) { return take_slice_listings(listings, slice, take); },
        [&](const std::string& package) {
            const auto [status, listing] = Command::run_single_cmd_ret_code_and_msg(common::rpm::files_query(package));
            if (status != 0) {
                log().error("get all rpm files failed, error in rpm -ql " + package);
                // One package without a listing is enough to stop the later copy, because its
                // files would look unowned. The remaining packages are still queried, so each
                // failure gets its own error line.
                inventory_complete = false;
                return;
            }
            take(listing);
        });
}

std::set<std::string> RsyncFilesNotInAnyRPMActor::_get_specified_dir_rpm_files(const std::string& path) const {
    std::set<std::string> owned;
    // The prefix has no closing slash, so "/lib" also gathers /lib64 paths. They do not affect the
    // result, because _get_rsync_file_list looks up full paths.
    for (const std::string& file : all_pkg_files)
        if (file.starts_with(path))
            owned.insert(file);
    return owned;
}

std::vector<std::string> RsyncFilesNotInAnyRPMActor::_get_rsync_file_list(
    const std::string& path, const std::vector<std::string>& rpm_files) const {
    const std::unordered_set<std::string> owned(rpm_files.begin(), rpm_files.end());
    const bool centos6 = src_os_type == CENTOS6;
    std::vector<std::string> result;
    const std::string top = path;
    auto consider = [&](const std::string& dirpath, const std::string& name) {
        const std::string full = base::fs::join(dirpath, name);
        if (centos6 && std::find(path_filter_for_centos6.begin(), path_filter_for_centos6.end(), full) !=
                           path_filter_for_centos6.end())
            return;
        // Kernel module trees are left out even where no package owns them.
        if (full.starts_with("/lib/modules") || full.starts_with("/usr/lib/modules"))
            return;
        if (owned.contains(full))
            return;
        // rsync needs entries relative to the source: with top "/lib", "/lib/foo/a.so" is cut to
        // "/foo/a.so" and then to "foo/a.so".
        std::string relative = full.substr(top.size());
        relative.erase(0, relative.find_first_not_of('/'));
        result.push_back(std::move(relative));
    };
    base::fs::walk(top, [&](const std::string& dirpath, std::vector<std::string>& dirnames,
                            const std::vector<std::string>& filenames) {
        for (const std::string& name : filenames)
            consider(dirpath, name);
        // Folders are entries of their own, so an unowned empty folder is copied too. rsync does
        // not descend into a listed folder here, so owned files below an unowned folder stay out.
        for (const std::string& name : dirnames)
            consider(dirpath, name);
    });
    return result;
}

std::set<std::string> RsyncFilesNotInAnyRPMActor::resolved_package_paths() const {
    // Each folder is resolved once: a host's listing names a few thousand folders for a few
    // hundred thousand paths.
    std::unordered_map<std::string, std::string> real_folders;
    std::set<std::string> paths;
    for (const std::string& path : all_pkg_files) {
        // The list holds one path per line, so a path with a line feed would read as two entries.
        if (!path.starts_with('/') || path.find('\n') != std::string::npos)
            continue;
        // Only the folder is resolved, never the last part, so an owned link stays listed as the
        // link. With /bin -> usr/bin, /bin/ls becomes /usr/bin/ls. For "/foo" the folder is empty
        // and the path stays as it is.
        const std::size_t slash = path.rfind('/');
        const std::string folder = path.substr(0, slash);
        auto [at, fresh] = real_folders.try_emplace(folder);
        if (fresh && !folder.empty()) {
            at->second = base::fs::realpath(folder);
            // A folder that resolves to the root becomes empty, or the joined path would begin
            // with two slashes.
            if (at->second == "/")
                at->second.clear();
        }
        paths.insert(at->second + path.substr(slash));
    }
    return paths;
}

bool RsyncFilesNotInAnyRPMActor::write_package_paths() const {
    const std::set<std::string> paths = resolved_package_paths();
    std::string text = "pev-package-paths 1\n";
    for (const std::string& path : paths)
        text += path + "\n";
    const std::string list = base::fs::join(target_os_dir, ".pev_package_paths");
    // A failed write becomes an error line and false, which ends run before any file is copied.
    try {
        base::fs::write_file_atomic(list, text, 0600, base::fs::Symlink::replace);
    } catch (const std::exception& error) {
        log().error("the list of the package paths " + list + " could not be written: " + error.what());
        return false;
    }
    log().info(std::to_string(paths.size()) + " package paths are listed in " + list);
    return true;
}

bool RsyncFilesNotInAnyRPMActor::run() {
    log_stage_start("sync_non_rpm_file", COMMON_SYNC_NON_RPM_FILE_STAGE);
    log().info("start run rsync files not in any rpm");
    // With a partial inventory, files of the unlisted packages would pass as unowned and be
    // copied.
    if (!inventory_complete) {
        log().error("the package files could not all be listed, no file not in any rpm is copied");
        return false;
    }
    // The list goes into the target tree, so without a target folder it is skipped and the copy
    // goes on.
    if (!target_os_dir.empty() && !write_package_paths())
        return false;
    for (std::size_t i = 0; i < keep_bundle::SRC_PATH_LIST.size(); ++i) {
        const std::string src(keep_bundle::SRC_PATH_LIST[i]);
        // A source that is a link, as /lib is where it points into /usr, is not walked.
        if (!base::fs::exists(src) || keep_bundle::is_symlink(src))
            continue;
        const std::set<std::string> owned = _get_specified_dir_rpm_files(src);
        const std::vector<std::string> files =
            _get_rsync_file_list(src, std::vector<std::string>(owned.begin(), owned.end()));
        const std::string target = base::fs::join(sync_files_dir, std::string(keep_bundle::TARGET_PATH_LIST[i]));
        base::fs::makedirs(target, 0777, true);
        if (!_run_rsync(files, src, target))
            return false;
    }
    log().info("complete rsync files not in rpm stage");
    return true;
}

}  // namespace vx::upgrade::prior_uplift
