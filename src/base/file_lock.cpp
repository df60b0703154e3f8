/*
 * Takes flock locks on files and folders and ties them to an object that closes its descriptors,
 * which lets the locks go. The plain calls open a path and lock whatever it names. The
 * single-instance call is stricter: it checks the file, locks it, checks that the path still leads
 * to it, and then locks the folder around it. A note in the locked file can be written by the
 * holder and read by others without the lock.
 */
#include "base/file_lock.hpp"

#include <sys/file.h>
#include <sys/stat.h>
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
        // While waiting, a signal's EINTR starts the call again; without waiting, a lock held
        // elsewhere shows as EWOULDBLOCK.
        status = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    } while (status != 0 && errno == EINTR && wait);
    if (status != 0) {
        // close() may change errno, so it is saved first.
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return std::nullopt;
        throw OsError(err, path);
    }
    return fd;
}

// Why the open file `st` describes may not be a lock file, or nothing.
std::optional<std::string> unsafe_lock_file(const struct stat& st) {
    if (!S_ISREG(st.st_mode))
        return std::string("is not a regular file");
    if (st.st_nlink != 1)
        return "has " + std::to_string(st.st_nlink) + " links";
    return std::nullopt;
}

[[noreturn]] void refuse_lock_file(const std::string& path, const std::string& why) {
    throw UnsafeLockFile("the lock file " + path + " " + why);
}

// The times a lock file is opened again after it was replaced while it was being locked.
constexpr int kLockFileTries = 10;

}  // namespace

std::optional<FileLock> FileLock::try_take_own_file(const std::string& path) {
    // The file comes before the folder; if the folder is held by another, returning destroys lock
    // and so frees the file again.
    std::optional<FileLock> lock = try_take_file(path);
    if (!lock)
        return std::nullopt;
    const std::string folder = dirname(path);
    const std::optional<int> folder_fd = lock_path(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY, false);
    if (!folder_fd)
        return std::nullopt;
    lock->folder_fd_ = *folder_fd;
    return lock;
}

std::optional<FileLock> FileLock::try_take_file(const std::string& path) {
    for (int attempt = 0; attempt < kLockFileTries; ++attempt) {
        // O_EXCL makes this open succeed only by creating the file; EEXIST leads to the second
        // open, which cannot create. A file removed in between gives ENOENT there and another
        // attempt.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (err == ENOENT)
                continue;  // removed between the two opens
            if (err == ELOOP)
                refuse_lock_file(path, "is a symbolic link");
            if (err == EISDIR)
                refuse_lock_file(path, "is not a regular file");
            throw OsError(err, path);
        }
        // From here the object owns fd, so the throws and empty returns below close it.
        FileLock lock(fd, path);
        struct stat held {};
        if (::fstat(fd, &held) != 0)
            throw OsError(errno, path);
        if (const std::optional<std::string> why = unsafe_lock_file(held))
            refuse_lock_file(path, *why);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                return std::nullopt;
            throw OsError(errno, path);
        }
        // The holder before may have removed or replaced the file between the open and the lock:
        // the lock counts only on the file that `path` names now.
        struct stat named {};
        // If the holder before deleted inode 7 and a new file got inode 9, held is 7 and named is
        // 9: the lock is dropped and the loop opens the new file.
        if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            // A link can be added between the first check and the lock, so the count is read
            // again.
            if (::fstat(fd, &held) != 0)
                throw OsError(errno, path);
            if (const std::optional<std::string> why = unsafe_lock_file(held))
                refuse_lock_file(path, *why);
            return lock;
        }
    }
    refuse_lock_file(path, "was replaced " + std::to_string(kLockFileTries) + " times while it was being locked");
}

std::optional<FileLock> FileLock::try_take(const std::string& path, int open_flags) {
    const std::optional<int> fd = lock_path(path, open_flags, false);
    if (!fd)
        return std::nullopt;
    return FileLock(*fd, path);
}

FileLock FileLock::take(const std::string& path, int open_flags) {
    // The dereference relies on wait being true: a blocking flock does not report EWOULDBLOCK, the
    // one case without a value.
    return FileLock(*lock_path(path, open_flags, true), path);
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      folder_fd_(std::exchange(other.folder_fd_, -1)),
      path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        for (const int fd : {fd_, folder_fd_})
            if (fd >= 0)
                ::close(fd);
        fd_ = std::exchange(other.fd_, -1);
        folder_fd_ = std::exchange(other.folder_fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

FileLock::~FileLock() {
    for (const int fd : {fd_, folder_fd_})
        if (fd >= 0)
            ::close(fd);
}

int FileLock::release() noexcept {
    // Forgotten, not closed: closing it would free the folder's lock.
    folder_fd_ = -1;
    return std::exchange(fd_, -1);
}

void FileLock::write_note(std::string_view note) const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        throw OsError(errno, path_);
    if (const std::optional<std::string> why = unsafe_lock_file(st))
        refuse_lock_file(path_, *why);
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, note.data(), note.size(), 0) != static_cast<ssize_t>(note.size()))
        throw OsError(errno, path_);
}

std::string FileLock::read_note(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return {};
    // One read of 256 bytes, so a longer note is cut; a reader that comes between the holder's
    // truncate and write gets an empty string.
    char buffer[256];
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
    ::close(fd);
    return got > 0 ? text::strip(std::string_view(buffer, static_cast<std::size_t>(got))) : std::string();
}

}  // namespace vx::base::fs
