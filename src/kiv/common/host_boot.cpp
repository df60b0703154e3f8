/*
 * Answers what the reboot stages ask of the host and starts the restart. The backup questions form
 * a chain: backup_marked_whole tests the flag file and goes on to store_holds_whole_backup only
 * when it is there, which resolves the store path, tests the store's owner, takes its lock and
 * last looks for the completion record. The first step that fails ends the chain with false, so
 * callers must ask before they change anything.
 */
#include "kiv/common/host_boot.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <ctime>

#include "base/backup_record.hpp"
#include "base/fs.hpp"
#include "base/store_lock.hpp"
#include "base/store_owner.hpp"
#include "base/text.hpp"
#include "kiv/common/backup_paths.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/runner.hpp"

extern char** environ;

namespace vx::kiv {

bool host_is_efi() {
    struct stat st {};
    return ::lstat("/sys/firmware/efi/efivars/", &st) == 0;
}

std::string processor_type() {
    const auto [status, output] = shell_cmd({"uname", "-p"});
    if (status != 0)
        return {};
    return base::text::strip(output);
}

bool backup_complete() {
    struct stat st {};
    return ::stat(std::string(COMMON_BACKUP_COMPLETE_FLAG).c_str(), &st) == 0;
}

bool store_holds_whole_backup(LoggerAdapter& log, std::string_view stage) {
    const std::string conf(COMMON_KIV_CONF_PATH);
    struct stat st {};
    if (::stat(conf.c_str(), &st) != 0) {
        log.error(
            "%s is missing, so the store of the backup is unknown and nothing was changed: put it back (the store "
            "keeps a copy at etc/kiv/kiv.conf) and run Velantrimox-upgrade %s again",
            conf, std::string(stage));
        return false;
    }
    const std::string store = get_store_path(conf);
    // No error line is written here because get_store_path has already logged its own.
    if (store.empty())
        return false;
    // The owner is tested before the lock is taken, so hold is not called on a store that refusal
    // has turned down. Both give a text only when they object, so one branch reports either.
    std::optional<std::string> refused = base::store_owner::refusal(store);
    if (!refused)
        refused = base::store_lock::hold(store);
    if (refused) {
        log.error("%s", *refused);
        return false;
    }
    // The record is looked up once the lock is held, so that another run taking the same lock
    // cannot alter the store between this test and the stage.
    if (base::backup_record::present(store))
        return true;
    log.error("%s", base::backup_record::refusal(store));
    return false;
}

bool backup_marked_whole(LoggerAdapter& log, std::string_view stage) {
    if (!backup_complete()) {
        log.error(
            "current backup data is not complete. Cause: the backup flag %s is missing (a backup removes it when "
            "it begins to change the store and makes it again when it finishes), so nothing was changed; run "
            "Velantrimox-upgrade backup, then Velantrimox-upgrade %s again",
            std::string(COMMON_BACKUP_COMPLETE_FLAG), std::string(stage));
        return false;
    }
    return store_holds_whole_backup(log, stage);
}

void log_stage_opening(LoggerAdapter& log, std::string_view banner) {
    log.info(std::string(banner));
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    log.info("the stage start time is:" + std::string(text));
}

void start_reboot() {
    const char* argv[] = {"/usr/sbin/shutdown", "-r", "now", nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, so err itself goes into the
    // exception. Zero means only that the child was started, not that the shutdown went through.
    const int err = ::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ);
    if (err != 0)
        throw base::fs::OsError(err, argv[0]);
}

}  // namespace vx::kiv
