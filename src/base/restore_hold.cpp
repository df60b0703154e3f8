/*
 * Pins the store and the root by open descriptors, so that a later change of what their paths name
 * can be noticed. The constructor resolves, opens and checks both, keeping the first failure for
 * refusal(). lock() and moved() then work from those descriptors, and add_to() and inherited()
 * pass their numbers on. inherited() adds the lock's descriptor only if there is one at that
 * moment, so lock() belongs before it.
 */
#include "base/restore_hold.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/fs.hpp"
#include "base/store_lock.hpp"

namespace vx::base {

namespace {

// Whether `path` names the folder open at `fd`, by device and inode.
bool names(const std::string& path, int fd) {
    struct stat named {};
    struct stat held {};
    // lstat does not follow a link, so a link put at the path fails S_ISDIR even when it leads to
    // the held folder.
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 && S_ISDIR(named.st_mode) &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

std::string replaced(std::string_view what, const std::string& name) {
    return std::string(what) + " " + name +
           " no longer names the folder that was judged (it was replaced meanwhile), refused; nothing is restored";
}

}  // namespace

RestoreHold::RestoreHold(std::string store, std::string root)
    : store_name_(std::move(store)),
      root_name_(std::move(root)),
      store_real_(fs::realpath(store_name_)),
      root_real_(fs::realpath(root_name_)) {
    const auto open = [this](std::string_view what, const std::string& name, const std::string& real, Fd& fd) {
        fd.reset(::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid() && !refusal_)
            refusal_ = std::string(what) + " " + name + " can not be opened as a folder (" + std::strerror(errno) +
                       "); nothing is restored";
        else if (fd.valid() && !names(real, fd.get()) && !refusal_)
            refusal_ = replaced(what, name);
    };
    open("the store", store_name_, store_real_, store_);
    open("the root", root_name_, root_real_, root_);
}

std::optional<std::string> RestoreHold::lock() const {
    return store_lock::hold(store_.get(), store_name_);
}

std::optional<std::string> RestoreHold::moved() const {
    // Catches another folder at the real path, and also a given name that leads elsewhere: link
    // /bk turned from /mnt/a to /mnt/b, while /mnt/a itself is unchanged.
    if (!names(store_real_, store_.get()) || fs::realpath(store_name_) != store_real_)
        return replaced("the store", store_name_);
    if (!names(root_real_, root_.get()) || fs::realpath(root_name_) != root_real_)
        return replaced("the root", root_name_);
    return std::nullopt;
}

void RestoreHold::add_to(process::Environment& env) const {
    env[std::string(kStoreVariable)] = std::to_string(store_.get());
    env[std::string(kRootVariable)] = std::to_string(root_.get());
}

std::vector<int> RestoreHold::inherited() const {
    std::vector<int> fds{store_.get(), root_.get()};
    if (const int lock = store_lock::lock_descriptor(store_.get()); lock >= 0)
        fds.push_back(lock);
    return fds;
}

}  // namespace vx::base
