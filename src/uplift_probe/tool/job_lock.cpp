/*
 * Takes the per-job lock in the constructor, so an object that exists holds it; every failure
 * leaves as BaseCustomException.
 */
#include "uplift_probe/tool/job_lock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "base/fs.hpp"
#include "common/constants/configs.hpp"
#include "common/exception.hpp"

namespace vx::probe {

JobLock::JobLock(const std::string& job_dir, const std::string& job_id) {
    const std::string path = base::fs::join(job_dir, FILE_NAME);
    try {
        if (!base::fs::lexists(job_dir))
            base::fs::makedirs(job_dir, common::DIR_MODE, true);
        // O_NOFOLLOW makes the open fail when the lock file's name is a symbolic link.
        lock_ = base::fs::FileLock::try_take(path, O_RDWR | O_CREAT | O_NOFOLLOW);
        if (lock_)
            lock_->write_note(std::to_string(::getpid()) + "\n");
    } catch (const base::fs::OsError& e) {
        throw common::BaseCustomException(e.what());
    }
    if (!lock_) {
        // The lock is taken before the process id is written, so the note can still be empty;
        // anything but digits reads as "unknown".
        std::string holder = base::fs::FileLock::read_note(path);
        if (holder.empty() || holder.find_first_not_of("0123456789") != std::string::npos)
            holder = "unknown";
        throw common::BaseCustomException("job " + job_id + " is being checked by process " + holder);
    }
}

}  // namespace vx::probe
