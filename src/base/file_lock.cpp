#include "base/file_lock.hpp"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace vx::base::fs {

namespace {

// The open, locked descriptor; nothing when another holds the lock and `wait` is false.
std::optional<int> lock_path(const std::string& path, int open_flags, bool wait) {
    const int fd = ::open(path.c_str(), open_flags | O_CLOEXEC, 0600);
    if (fd < 0)
        throw OsError(errno, path);
    int status;
    do {
        status = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    } while (status != 0 && errno == EINTR && wait);
    if (status != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return std::nullopt;
        throw OsError(err, path);
    }
    return fd;
}

}  // namespace

std::optional<FileLock> FileLock::try_take(const std::string& path, int open_flags) {
    const std::optional<int> fd = lock_path(path, open_flags, false);
    if (!fd)
        return std::nullopt;
    return FileLock(*fd, path);
}

FileLock FileLock::take(const std::string& path, int open_flags) {
    return FileLock(*lock_path(path, open_flags, true), path);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

int FileLock::release() noexcept {
    return std::exchange(fd_, -1);
}

void FileLock::write_note(std::string_view note) const {
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, note.data(), note.size(), 0) != static_cast<ssize_t>(note.size()))
        throw OsError(errno, path_);
}

std::string FileLock::read_note(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return {};
    char buffer[256];
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
    ::close(fd);
    return got > 0 ? text::strip(std::string_view(buffer, static_cast<std::size_t>(got))) : std::string();
}

}  // namespace vx::base::fs
