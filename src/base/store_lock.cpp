#include "base/store_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace vx::base::store_lock {

namespace {

struct Held {
    dev_t dev;
    ino_t ino;
};

// The folders this process holds; their locked descriptors stay open until it ends. flock locks
// of two open descriptions conflict inside one process too, so a folder is locked once.
std::mutex held_mutex;
std::vector<Held> held;

std::string in_use(const std::string& store) {
    return "the store " + store +
           " is in use by another backup or restore (it holds the lock of the store's folder, which moving the "
           "tools' folders aside does not free); nothing was changed: wait for it to end, then run again";
}

std::string failed(const std::string& store, int err) {
    return "the store " + store + " can not be locked for this run (" + std::strerror(err) +
           "): a second backup or restore could run beside this one; nothing was changed";
}

// Locks the open description of `fd` (owned by this call: closed unless kept) for the process.
std::optional<std::string> lock_open(int fd, const std::string& store) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return failed(store, err);
    }
    const std::lock_guard<std::mutex> guard(held_mutex);
    for (const Held& h : held) {
        if (h.dev == st.st_dev && h.ino == st.st_ino) {
            ::close(fd);
            return std::nullopt;
        }
    }
    int status = 0;
    do {
        status = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? in_use(store) : failed(store, err);
    }
    held.push_back({st.st_dev, st.st_ino});
    return std::nullopt;
}

}  // namespace

std::optional<std::string> hold(const std::string& store) {
    const int fd = ::open(store.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            return std::nullopt;
        return failed(store, err);
    }
    return lock_open(fd, store);
}

std::optional<std::string> hold(int folder_fd, const std::string& store) {
    // A description of its own: the caller's descriptor may close, the lock stays.
    const int fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return failed(store, errno);
    return lock_open(fd, store);
}

}  // namespace vx::base::store_lock
