#include "kiv/common/termination.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/file_lock.hpp"
#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/store_lock.hpp"
#include "base/text.hpp"
#include "kiv/common/config_access.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/kiv_conf.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/model/lock_record.hpp"

namespace vx::kiv {

namespace {

std::string errno_text(int code) {
    return "[Errno " + std::to_string(code) + "] " + std::strerror(code);
}

void remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0)
        throw base::fs::OsError(errno, path);
}

void set_mode_when_present(mode_t mode) {
    const std::string path = log_file();
    if (base::fs::exists(path))
        base::fs::chmod(path, mode);
}

}  // namespace

int lockfile_acquire() {
    std::optional<base::fs::FileLock> lock;
    try {
        lock = base::fs::FileLock::try_take_own_file(std::string(COMMON_PID_FILE));
    } catch (const base::fs::UnsafeLockFile& e) {
        log().error("%s; remove it and start again.", e.what());
        std::exit(1);
    }
    if (!lock) {
        log().error("flock kiv.lock failed, %s", errno_text(EWOULDBLOCK));
        log().error("Kiv is still running, exit.");
        std::exit(1);
    }
    return lock->release();
}

bool store_lock_acquire(const std::string& kiv_conf) {
    // The stage names what is wrong with its configuration.
    const std::string store = base::text::strip(find_item_value(kiv_conf, kiv_conf::STORE_PATH).value_or(""));
    if (!base::fs::isabs(store))
        return true;
    if (const std::optional<base::store_lock::Refusal> refused = base::store_lock::try_hold(store)) {
        log().error("%s", refused->line);
        if (refused->in_use)
            log().error("Kiv is still running, exit.");
        return false;
    }
    return true;
}

void lockfile_release() {
    LockRecord& record = kiv_lock();
    if (!record.held())
        return;
    const int fd = *record.fd();
    if (::flock(fd, LOCK_UN) != 0 || ::close(fd) != 0) {
        log().error("flock and close kiv lock fd: %d failed, %s", fd, errno_text(errno));
        return;
    }
    record.clear();
}

void do_clean_before_terminated(const std::function<void()>& pause) {
    for (std::string_view entry : COMMON_TEMP_FILES) {
        const std::string path(entry);
        if (!base::fs::exists(path))
            continue;
        try {
            remove_file(path);
        } catch (const base::fs::OsError&) {
            pause();
            log().debug("Wait 2s for other processes.");
            remove_file(path);
        }
    }
}

void log_file_init() {
    set_mode_when_present(0640);
}

void log_file_recover() {
    set_mode_when_present(0440);
}

void cal_time_and_log(double start_time, const std::string& str_content) {
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto elapsed = static_cast<long long>(std::trunc(now - start_time));
    // Whole minutes toward zero; the seconds in 0..59 even for a start in the future.
    const long long minutes = elapsed / 60;
    const long long seconds = (elapsed % 60 + 60) % 60;
    log().info("%s process takes %d minutes %d seconds.", str_content, minutes, seconds);
}

namespace {

// Set by the stages' thread, read by the one that handles the signal.
std::mutex note_mutex;
std::function<std::string()> note_of_cut;

}  // namespace

void set_termination_note(std::function<std::string()> note) {
    const std::lock_guard<std::mutex> hold(note_mutex);
    note_of_cut = std::move(note);
}

void signal_handler(int) {
    log().info("clean system before terminating");
    // The lists go before the lock frees, so that a second instance never meets them.
    try {
        do_clean_before_terminated();
    } catch (const std::exception& e) {
        log().error("clean system before terminating failed: %s", e.what());
    }
    lockfile_release();
    log().info("Kiv Terminated, exit.");
    std::function<std::string()> note;
    {
        const std::lock_guard<std::mutex> hold(note_mutex);
        note = note_of_cut;
    }
    // A backup cut short says that its store holds no whole backup now; the note of the step that
    // was cut comes last, since it names the command to go on with.
    if (const std::string unfinished = base::interrupt::closing_note(); !unfinished.empty())
        log().error("%s", unfinished);
    if (note) {
        try {
            log().error("%s", note());
        } catch (const std::exception& e) {
            log().error("the step that was cut is not known: %s", e.what());
        }
    }
    log_file_recover();
}

void install_termination_handler() {
    base::interrupt::Settings settings;
    settings.signals = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
    settings.exit_status = 1;
    settings.closing_line = false;
    base::interrupt::install(settings);
    // Lives for the whole process; the handling runs it once, last (it was registered first).
    // The process then ends at once: a thread blocked reading the operator's answer holds the
    // lock of standard input, which the normal exit would wait for forever.
    static base::interrupt::Cleanup cleanup([] {
        signal_handler(0);
        ::_exit(1);
    });
}

}  // namespace vx::kiv
