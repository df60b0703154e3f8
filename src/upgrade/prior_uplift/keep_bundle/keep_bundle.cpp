#include "upgrade/prior_uplift/keep_bundle/keep_bundle.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <filesystem>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "common/rpm_query.hpp"
#include "upgrade/common/command.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::prior_uplift::keep_bundle {

namespace stdfs = std::filesystem;

namespace {

std::string read_link(const std::string& path) {
    std::string buffer(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            throw base::fs::OsError(errno, path);
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

bool RsyncDatabaseFilesActor::run() {
    log().info("start rsync rpm database files");
    const std::string target = base::fs::join(target_os_dir, std::string(RPM_DATABASE_RELATIVE_DIR));
    base::fs::makedirs(target, 0777, true);
    const auto [status, message] = Command::run_single_cmd_ret_code_and_msg(
        {"Velantrimox_rsync", "-a", "--ignore-missing-args", std::string(RPM_DATABASE_DIR), target});
    if (status != 0 && status != RSYNC_WARNING_CODE) {
        log().error("rsync rpm database files error, returned %d, error info was: %s", status,
                    base::text::strip(message));
        return false;
    }
    log().info("complete rsync rpm database files stage");
    return true;
}

bool PurgeAllExceptReservedPackagesActor::erase_in_one_transaction() const {
    const std::vector<std::string>& packages = removed();
    const std::string db =
        base::text::rstrip(base::fs::join(target_os_dir, std::string(RPM_DATABASE_RELATIVE_DIR)), "/");
    if (packages.empty() || !base::fs::isdir(db) || is_symlink(db))
        return false;
    // A transaction that fails may have erased some packages already: the database goes back to
    // this copy, so that the erases one by one start from where they would have started.
    const std::string saved = db + ".before-purge";
    base::interrupt::Cleanup remove_saved([saved] {
        std::error_code ignored;
        stdfs::remove_all(saved, ignored);
    });
    std::error_code error;
    stdfs::remove_all(saved, error);
    stdfs::copy(db, saved, stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks, error);
    if (error) {
        stdfs::remove_all(saved, error);
        return false;
    }
    const auto [status, ignored] = Command::run_single_cmd_ret_code_and_msg(
        common::rpm::query({"rpm", "--root=" + target_os_dir}, {"-e", "--justdb", "--nodeps"}, packages), std::nullopt,
        false);
    if (status == 0) {
        stdfs::remove_all(saved);
        return true;
    }
    const std::string failed = db + ".failed-purge";
    stdfs::remove_all(failed);
    stdfs::rename(db, failed);
    stdfs::rename(saved, db);
    stdfs::remove_all(failed);
    return false;
}

bool PurgeAllExceptReservedPackagesActor::run() {
    log().info("start purge all except reserved packages in rpmdb");
    const std::vector<std::string>& packages = removed();
    const bool erased = erase_in_one_transaction();
    for (std::size_t i = 0; i < packages.size(); ++i) {
        const std::string& entry = packages[i];
        const auto [status, message] =
            erased ? std::pair<int, std::string>{0, ""}
                   : Command::run_single_cmd_ret_code_and_msg(common::rpm::query(
                         {"rpm", "--root=" + target_os_dir}, {"-e", "--justdb", "--nodeps"}, {entry}));
        if (status != 0) {
            log().error("remove " + entry + " in rpmdb failed, error is " + message);
            return false;
        }
        const std::size_t count = i + 1;
        if (count % INTERVAL_THRESHOLD == 0)
            log().info(std::to_string(count) + " packages have been purged.");
    }
    log().info("complete purge all except reserved packages in rpmdb stage");
    return true;
}

bool RsyncReservedPackageFilesActor::run() {
    log().info("start run rsync reserved package files");
    const std::vector<std::string>& packages = reserved();
    std::size_t copied = 0;
    for (const std::string& package : packages) {
        const std::string name = base::text::strip(package);
        const auto [status, listing] = Command::run_single_cmd_ret_code_and_msg(common::rpm::files_query(name));
        if (status != 0) {
            log().error("rsync reserved package files failed\xef\xbc\x8c error in rpm -ql " + name);
            return false;
        }
        if (!_rsync_package_files(listing))
            return false;
        ++copied;
        const double quotient = static_cast<double>(copied) / static_cast<double>(packages.size());
        log().info("reserved_packages backup process " +
                   std::to_string(static_cast<long long>(std::floor(100 * quotient))) + "%");
    }
    log().info("complete rsync reserved package files");
    return true;
}

bool RsyncReservedPackageFilesActor::_rsync_package_files(const std::string& files) {
    std::set<std::string> rest = _get_all_rsync_files(files);
    for (std::size_t i = 0; i < SRC_PATH_LIST.size(); ++i) {
        const std::string prefix = std::string(SRC_PATH_LIST[i]) + "/";
        std::vector<std::string> group;
        for (auto it = rest.begin(); it != rest.end();) {
            if (it->starts_with(prefix)) {
                group.push_back(base::fs::normpath(it->substr(prefix.size())));
                it = rest.erase(it);
            } else {
                ++it;
            }
        }
        const std::string target = base::fs::join(sync_files_dir, std::string(TARGET_PATH_LIST[i]));
        base::fs::makedirs(target, 0777, true);
        if (!run_rsync(group, std::string(SRC_PATH_LIST[i]), target))
            return false;
    }
    return run_rsync(std::vector<std::string>(rest.begin(), rest.end()), "/", sync_files_dir);
}

std::set<std::string> RsyncReservedPackageFilesActor::_get_all_rsync_files(const std::string& files) const {
    std::set<std::string> result;
    for (const std::string& raw : base::text::splitlines(files)) {
        const std::string line = base::text::strip(raw);
        if (!base::fs::exists(line))
            continue;
        for (std::string& path : _get_split_files(line))
            result.insert(std::move(path));
    }
    return result;
}

std::vector<std::string> RsyncReservedPackageFilesActor::_get_split_files(const std::string& path) {
    const std::vector<std::string> parts = base::text::split(path, "/");
    std::string base_path = "/";
    std::vector<std::string> result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string current = base::fs::join(base_path, parts[i]);
        if (i + 1 == parts.size()) {
            result.push_back(current);
        } else if (is_symlink(current)) {
            result.push_back(current);
            current = base::fs::join(base::fs::dirname(current), read_link(current));
        }
        base_path = std::move(current);
    }
    return result;
}

bool ReservePackageActor::run(const ReserveArgs& kwargs) {
    if (!RsyncDatabaseFilesActor(kwargs).run())
        return false;
    if (!PurgeAllExceptReservedPackagesActor(kwargs).run())
        return false;
    return RsyncReservedPackageFilesActor(kwargs).run();
}

}  // namespace vx::upgrade::prior_uplift::keep_bundle
