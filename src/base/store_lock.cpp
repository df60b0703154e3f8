#include "base/store_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include <fmt/format.h>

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

// Whether this process holds a flock on the file `st` describes through another description
// (the stage lock's own folder, when the store is named as that folder): /proc/locks names the
// holder of each lock, its device (major:minor in hex) and inode.
bool locked_by_this_process(const struct stat& st) {
    std::ifstream locks("/proc/locks");
    const std::string self = std::to_string(::getpid());
    const std::string file = fmt::format("{:02x}:{:02x}:{}", major(st.st_dev), minor(st.st_dev), st.st_ino);
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, kind, mode, access, pid, where;
        if (fields >> id >> kind >> mode >> access >> pid >> where && kind == "FLOCK" && pid == self && where == file)
            return true;
    }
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
        if (err == EWOULDBLOCK && locked_by_this_process(st)) {
            held.push_back({st.st_dev, st.st_ino});
            return std::nullopt;
        }
        if (err == EWOULDBLOCK)
            return Refusal{in_use(store), true};
        return Refusal{failed(store, err), false};
    }
    held.push_back({st.st_dev, st.st_ino});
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

}  // namespace vx::base::store_lock
