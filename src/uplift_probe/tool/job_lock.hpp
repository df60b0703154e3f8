#pragma once

// One check of a job at a time: an exclusive flock on the file "check.lock" in the job's folder,
// held for the owner's lifetime. The holder writes its process id into the file, so that a
// second check can name it.

#include <optional>
#include <string>

#include "base/file_lock.hpp"

namespace vx::probe {

class JobLock {
  public:
    static constexpr const char* FILE_NAME = "check.lock";

    // Makes `job_dir` (DIR_MODE) when missing, then takes the lock without waiting.
    // BaseCustomException "job <job_id> is being checked by process <pid>" when another
    // holds it; an operating-system failure as BaseCustomException with its text.
    JobLock(const std::string& job_dir, const std::string& job_id);

  private:
    std::optional<base::fs::FileLock> lock_;
};

}  // namespace vx::probe
