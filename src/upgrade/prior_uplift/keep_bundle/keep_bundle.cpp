/*
 * Fills the new system tree with the kept packages: the host's rpm database is copied in, the
 * removed packages are erased from that copy, then the reserved packages' files follow. The three
 * steps are built from the same settings and hand results to each other only on disk. The purge
 * tries one transaction on a side copy, which it exchanges with the database, and falls back to
 * one erase per package. The file step adds the links leading to each listed path and passes the
 * lists, grouped by source folder, to run_rsync.
 */
#include "upgrade/prior_uplift/keep_bundle/keep_bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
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

// readlink cuts a long target without an error, so a result that fills the buffer may be
// incomplete. The buffer doubles until the length is strictly smaller: a 4096-byte target is read
// again with 8192.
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

// Flushes `folder` and, when `files`, every file and folder below it; false when one fails.
bool sync_tree(const std::string& folder, bool files = true) {
    auto sync_one = [](const std::string& path, int flags) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return false;
        const bool synced = ::fsync(fd) == 0;
        ::close(fd);
        return synced;
    };
    std::error_code error;
    if (files) {
        for (stdfs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const stdfs::file_status status = it->symlink_status(error);
            if (error)
                return false;
            // The type is that of the entry itself, so links and special files match neither test
            // and are passed over; sync_one could not open a link because of O_NOFOLLOW.
            if ((stdfs::is_regular_file(status) && !sync_one(it->path().string(), O_RDONLY)) ||
                (stdfs::is_directory(status) && !sync_one(it->path().string(), O_RDONLY | O_DIRECTORY)))
                return false;
        }
    }
    // The iterator does not yield `folder` itself, so it is flushed here, last. An iteration error
    // ends the loop and gives false.
    return !error && sync_one(folder, O_RDONLY | O_DIRECTORY);
}

}  // namespace

bool RsyncDatabaseFilesActor::run() {
    log().info("start rsync rpm database files");
    const std::string target = base::fs::join(target_os_dir, std::string(RPM_DATABASE_RELATIVE_DIR));
    base::fs::makedirs(target, 0777, true);
    // The source ends in a slash, so rsync copies the folder's contents; without it they would
    // land one level deeper, in var/lib/rpm/rpm.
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
    // The trailing slash must go, so that the suffix extends the folder's name and the copy sits
    // beside the database, not inside it.
    const std::string db =
        base::text::rstrip(base::fs::join(target_os_dir, std::string(RPM_DATABASE_RELATIVE_DIR)), "/");
    if (packages.empty())
        return false;
    repair_interrupted_purge(db);
    if (!base::fs::isdir(db) || is_symlink(db))
        return false;
    // The erase runs on a copy beside the database, which then takes the database's place in one
    // exchange: the database is whole at every instant, and a stop at any point leaves it either
    // as it was or purged.
    const std::string copy = db + std::string(PURGE_COPY_SUFFIX);
    // Registered before the copy exists, so an interrupt during the copying removes a partial copy
    // too. After the exchange this path names the old database, so the live one is still left
    // alone.
    base::interrupt::Cleanup remove_copy([copy] {
        std::error_code ignored;
        stdfs::remove_all(copy, ignored);
    });
    std::error_code error;
    stdfs::remove_all(copy, error);
    stdfs::copy(db, copy, stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks, error);
    if (error) {
        stdfs::remove_all(copy, error);
        return false;
    }
    // rpm takes the database path inside --root, so target_os_dir is left out and this reads
    // /var/lib/rpm.purge.
    const std::string dbpath =
        "/" + base::text::rstrip(std::string(RPM_DATABASE_RELATIVE_DIR), "/") + std::string(PURGE_COPY_SUFFIX);
    const auto [status, ignored] = Command::run_single_cmd_ret_code_and_msg(
        common::rpm::query({"rpm", "--root=" + target_os_dir, "--dbpath=" + dbpath}, {"-e", "--justdb", "--nodeps"},
                           packages),
        std::nullopt, false);
    bool swapped = false;
    if (status == 0) {
        // The flush comes before the exchange, or a power loss could leave the database's name on
        // data that never reached the disk. A failed flush skips the exchange.
        swapped = sync_tree(copy) && ::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, db.c_str(), RENAME_EXCHANGE) == 0;
        if (swapped)
            sync_tree(base::fs::dirname(db), false);
        else
            log().warning("the purged copy " + copy + " could not take the place of " + db + " (" +
                          std::strerror(errno) + "); the packages are erased one by one");
    }
    // The copy is now the database of before the purge, or the erased copy that never took its place.
    stdfs::remove_all(copy, error);
    return swapped;
}

void PurgeAllExceptReservedPackagesActor::repair_interrupted_purge(const std::string& db) {
    const std::string copy = db + std::string(PURGE_COPY_SUFFIX);
    const std::string saved = db + ".before-purge";
    const std::string failed = db + ".failed-purge";
    // An earlier purge that erased in place and was stopped between its two renames left no
    // database: the best copy left takes its place (the one of before the erase first).
    if (!base::fs::lexists(db)) {
        // The order is the preference: with both .before-purge and .purge present, the first is
        // renamed and the second is removed below.
        for (const std::string& candidate : {saved, copy, failed}) {
            if (!base::fs::isdir(candidate) || is_symlink(candidate))
                continue;
            stdfs::rename(candidate, db);
            log().warning("the rpm database " + db + " was missing after an interrupted purge; " + candidate +
                          " takes its place");
            break;
        }
    }
    // While the database is there it is whole: what an interrupted purge left beside it goes.
    if (!base::fs::lexists(db))
        return;
    // Reached only with a database in place; when no candidate could be used, the leftovers stay.
    // A candidate just renamed is gone from its old name and is skipped.
    for (const std::string& leftover : {copy, saved, failed}) {
        if (!base::fs::lexists(leftover))
            continue;
        log().info("remove " + leftover + ", left by an interrupted purge");
        stdfs::remove_all(leftover);
    }
}

bool PurgeAllExceptReservedPackagesActor::run() {
    log().info("start purge all except reserved packages in rpmdb");
    const std::vector<std::string>& packages = removed();
    const bool erased = erase_in_one_transaction();
    // After a successful transaction the loop runs no command and only writes the progress lines:
    // 120 packages give one at 50 and one at 100. Otherwise a failure ends the run with the
    // earlier erases kept.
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
        // Floating-point division, rounded down as a percentage: 1 of 3 gives 33%, 2 of 3 gives
        // 66%. Inside the loop the divisor is at least 1.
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
        // The slash keeps /lib from claiming /lib64 paths. A bare /bin, listed when it is a link,
        // matches no prefix and goes with the rest.
        const std::string prefix = std::string(SRC_PATH_LIST[i]) + "/";
        std::vector<std::string> group;
        for (auto it = rest.begin(); it != rest.end();) {
            if (it->starts_with(prefix)) {
                // Entries are relative to the source folder: /bin/ls becomes ls and lands in
                // usr/bin.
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
            // A relative target starts from the link's own folder and an absolute one replaces the
            // path, so later parts are looked up where the link leads: with /bin -> usr/bin,
            // /bin/ls gives /bin and /usr/bin/ls.
            current = base::fs::join(base::fs::dirname(current), read_link(current));
        }
        base_path = std::move(current);
    }
    return result;
}

bool ReservePackageActor::run(const ReserveArgs& kwargs) {
    // The order matters: the purge works on the database copied here, and a copy made after the
    // purge would bring the removed packages back.
    if (!RsyncDatabaseFilesActor(kwargs).run())
        return false;
    if (!PurgeAllExceptReservedPackagesActor(kwargs).run())
        return false;
    return RsyncReservedPackageFilesActor(kwargs).run();
}

}  // namespace vx::upgrade::prior_uplift::keep_bundle
