#include "base/store_lock.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace vx::base::store_lock {

namespace {

struct Held {
    dev_t dev;
    ino_t ino;
    // The locked descriptor, or -1 when the lock is another description of this process's.
    int fd;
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

// Whether this process holds the flock on the file `st` describes through another description
// (the stage lock's own folder, when the store is named as that folder), judged by the lock
// itself: a descriptor of this process open on that file whose description holds the lock can
// take it again at once (a holder is never told apart by its pid: one in another pid namespace,
// or one whose taker has ended, may show this process's number).
bool locked_by_this_process(const struct stat& st, int except) {
    const auto holds = [&](int fd) {
        struct stat open {};
        if (fd == except || ::fstat(fd, &open) != 0 || open.st_dev != st.st_dev || open.st_ino != st.st_ino)
            return false;
        int status = 0;
        do {
            status = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (status != 0 && errno == EINTR);
        return status == 0;
    };
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        bool found = false;
        while (const dirent* entry = ::readdir(fds)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0' && fd != ::dirfd(fds) && holds(static_cast<int>(fd))) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
        return found;
    }
    long open_max = ::sysconf(_SC_OPEN_MAX);
    if (open_max < 0 || open_max > 65536)
        open_max = 65536;
    for (int fd = 0; fd < open_max; ++fd)
        if (holds(fd))
            return true;
    return false;
}

// Locks the open description of `fd` (owned by this call: closed unless kept) for the process.
std::optional<Refusal> lock_open(int fd, const std::string& store) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return Refusal{failed(store, err), false};
    }
    const std::lock_guard<std::mutex> guard(held_mutex);
    for (auto it = held.begin(); it != held.end(); ++it) {
        if (it->dev != st.st_dev || it->ino != st.st_ino)
            continue;
        // A lock of another description is this process's only as long as that one holds it
        // (and the folder it was on may be gone, its inode another folder's now).
        if (it->fd >= 0 || locked_by_this_process(st, fd)) {
            ::close(fd);
            return std::nullopt;
        }
        held.erase(it);
        break;
    }
    int status = 0;
    do {
        status = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        const int err = errno;
        const bool ours = err == EWOULDBLOCK && locked_by_this_process(st, fd);
        ::close(fd);
        if (ours) {
            held.push_back({st.st_dev, st.st_ino, -1});
            return std::nullopt;
        }
        if (err == EWOULDBLOCK)
            return Refusal{in_use(store), true};
        return Refusal{failed(store, err), false};
    }
    held.push_back({st.st_dev, st.st_ino, fd});
    return std::nullopt;
}

}  // namespace

std::optional<Refusal> try_hold(const std::string& store) {
    const int fd = ::open(store.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            return std::nullopt;
        return Refusal{failed(store, err), false};
    }
    return lock_open(fd, store);
}

std::optional<std::string> hold(const std::string& store) {
    if (std::optional<Refusal> refused = try_hold(store))
        return std::move(refused->line);
    return std::nullopt;
}

std::optional<std::string> hold(int folder_fd, const std::string& store) {
    // A description of its own: the caller's descriptor may close, the lock stays.
    const int fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return failed(store, errno);
    if (std::optional<Refusal> refused = lock_open(fd, store))
        return std::move(refused->line);
    return std::nullopt;
}

int lock_descriptor(int folder_fd) {
    struct stat st {};
    if (::fstat(folder_fd, &st) != 0)
        return -1;
    const std::lock_guard<std::mutex> guard(held_mutex);
    for (const Held& h : held)
        if (h.dev == st.st_dev && h.ino == st.st_ino)
            return h.fd;
    return -1;
}

}  // namespace vx::base::store_lock
