// One instance at a time, the clean-up on a termination signal, the log file's modes around a
// run and the duration line of a stage.
//
// A run: log_file_init(); kiv_lock().hold(lockfile_acquire()); store_lock_acquire(kiv.conf) for
// a stage that writes or reads the backup store; install_termination_handler(); the stage; log_file_recover();
// lockfile_release() at exit. The lock is an exclusive flock on /opt/kiv/kiv.lock, whose descriptor no child inherits;
// the file is never written or removed. The folder /opt/kiv is locked too, until the process ends: a second run is
// refused also when the file was removed meanwhile.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace vx::kiv {

// The open, locked descriptor of /opt/kiv/kiv.lock (created 0600 less the umask, never through a
// link: base::fs::FileLock::try_take_own_file; an open failure is base::fs::OsError). When another
// process holds the lock: the error lines "flock kiv.lock failed, %s" and "Kiv is still running,
// exit.", then the process ends with status 1. A lock file that is a link, no regular file or a
// file with more than one name: one error line naming it, then status 1.
int lockfile_acquire();

// The store of [backup] store_path in `kiv_conf`, held for the rest of the process
// (base::store_lock) by the sub-commands that write or read it, before they write anything: the
// lock of /opt/kiv does not hold once that folder is moved aside. False after the error lines
// (the store's refusal, then "Kiv is still running, exit.") when another run holds it; true also
// when the file or the setting is missing or names no folder (the stage then says what is wrong).
bool store_lock_acquire(const std::string& kiv_conf);

// Unlocks and closes the descriptor of kiv_lock() and records "-1"; nothing when the record
// reads "-1". A failure logs "flock and close kiv lock fd: %d failed, %s" and keeps the record.
void lockfile_release();

// Removes each of COMMON_TEMP_FILES that exists; a removal that fails is tried once more after
// `pause` (two seconds) and the debug line "Wait 2s for other processes.", and a second failure
// throws base::fs::OsError.
void do_clean_before_terminated(const std::function<void()>& pause = [] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
});

// The log file (kiv::log_file()) becomes 0640 / 0440 when it exists; nothing is created.
void log_file_init();
void log_file_recover();

// "%s process takes %d minutes %d seconds." with the whole seconds since `start_time` (seconds
// since the epoch).
void cal_time_and_log(double start_time, const std::string& str_content);

// The clean-up of a termination signal, after the children of the command have been ended and
// reaped: "clean system before terminating", lockfile_release(), do_clean_before_terminated(),
// "Kiv Terminated, exit.", the note of an unfinished backup (base::interrupt::closing_note) and
// then the termination note (error level), each when one is set, log_file_recover().
void signal_handler(int signum);

// The line that signal_handler writes last, after "Kiv Terminated, exit.": set while a run goes
// that a signal leaves half done (pre-upgrade: the step cut, what the store and the new root hold,
// how to go on), so that the operator reads what was cut and how to go on; an empty function (the
// default) writes none.
void set_termination_note(std::function<std::string()> note);

// SIGINT, SIGTERM, SIGQUIT and SIGHUP (a dropped session) through base::interrupt: the children
// the runners started and their descendants are ended and reaped, signal_handler runs, and the
// process ends at once (_exit) with status 1 without a closing line, also while it waits for an
// answer. Once per process.
void install_termination_handler();

}  // namespace vx::kiv
