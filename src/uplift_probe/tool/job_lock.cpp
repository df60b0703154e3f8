#include "uplift_probe/tool/job_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/constants/configs.hpp"
#include "common/exception.hpp"

namespace vx::probe {

namespace {

// The process id that the holder wrote, or "unknown".
std::string holder_of(int fd) {
    char buffer[32] = {};
    const ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, 0);
    const std::string text = got > 0 ? base::text::strip(std::string(buffer, static_cast<std::size_t>(got))) : "";
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return "unknown";
    return text;
}

}  // namespace

JobLock::JobLock(const std::string& job_dir, const std::string& job_id) {
    try {
        if (!base::fs::lexists(job_dir))
            base::fs::makedirs(job_dir, common::DIR_MODE, true);
    } catch (const base::fs::OsError& e) {
        throw common::BaseCustomException(e.what());
    }
    const std::string path = base::fs::join(job_dir, FILE_NAME);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0)
        throw common::BaseCustomException(base::fs::OsError(errno, path).what());
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        const std::string holder = err == EWOULDBLOCK ? holder_of(fd_) : std::string();
        ::close(fd_);
        fd_ = -1;
        if (err == EWOULDBLOCK)
            throw common::BaseCustomException("job " + job_id + " is being checked by process " + holder);
        throw common::BaseCustomException(base::fs::OsError(err, path).what());
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        throw common::BaseCustomException(base::fs::OsError(err, path).what());
    }
}

JobLock::~JobLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

}  // namespace vx::probe
