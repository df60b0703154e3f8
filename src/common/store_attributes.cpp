#include "common/store_attributes.hpp"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fd.hpp"

namespace vx::common {

namespace {

constexpr std::string_view kAccessAcl = "system.posix_acl_access";
constexpr std::string_view kDefaultAcl = "system.posix_acl_default";

bool is_acl(std::string_view name) {
    return name == kAccessAcl || name == kDefaultAcl;
}

// The attribute names of `path` itself; none when it has none or they cannot be read (the copy
// then has none to write either).
std::vector<std::string> attribute_names(const std::string& path) {
    std::vector<char> list;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
        if (size <= 0)
            return {};
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::llistxattr(path.c_str(), list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE)
            return {};
        list.clear();
    }
    std::vector<std::string> names;
    for (std::size_t at = 0; at < list.size();) {
        const std::string name(list.data() + at);
        at += name.size() + 1;
        if (!name.empty())
            names.push_back(name);
    }
    return names;
}

std::optional<std::string> attribute_value(const std::string& path, const std::string& name) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (size < 0)
            return std::nullopt;
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        if (errno != ERANGE)
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

const std::vector<std::string>& rsync_xattr_filters() {
    static const std::vector<std::string> filters{"--filter=-x system.*", "--filter=-x trusted.SGI_ACL_*"};
    return filters;
}

bool carried_attribute(const std::string& name) {
    return !name.starts_with("system.") && !name.starts_with("trusted.SGI_ACL_");
}

void HostAttributes::add(const std::string& path) {
    const std::vector<std::string> names = attribute_names(path);
    if (names.empty())
        return;
    std::size_t bytes = 0, acl = 0;
    for (const std::string& name : names) {
        if (!carried_attribute(name) && !is_acl(name))
            continue;
        const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (size < 0)
            continue;
        bytes += name.size() + static_cast<std::size_t>(size);
        if (is_acl(name))
            acl += static_cast<std::size_t>(size);
    }
    if (bytes > set_.bytes)
        set_ = {path, bytes};
    if (acl > acl_.bytes)
        acl_ = {path, acl};
}

std::optional<std::string> HostAttributes::refusal(int store_fd, const std::string& store) const {
    for (const Largest* largest : {&set_, &acl_}) {
        if (largest->path.empty() || (largest == &acl_ && acl_.path == set_.path))
            continue;
        const std::string& path = largest->path;
        const base::Fd probe(::openat(store_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        const auto refused = [&](const std::string& name, int err) {
            return "the extended attributes and ACLs of " + path + " (" + std::to_string(largest->bytes) +
                   " bytes) cannot be written in the store path " + store + " (" + name + ": " + std::strerror(err) +
                   "); nothing was changed: give the store a file system that holds them (XFS, or ext4 with 4 KiB "
                   "blocks or larger inodes), or leave " +
                   path + " out of the backup, and run the backup again";
        };
        if (!probe.valid()) {
            // A file system without unnamed files (an old kernel's, NFS) is not judged here.
            if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
                return std::nullopt;
            return refused("an unnamed file to try them on", errno);
        }
        for (const std::string& name : attribute_names(path)) {
            if (!carried_attribute(name) && !is_acl(name))
                continue;
            const std::optional<std::string> value = attribute_value(path, name);
            if (!value)
                continue;
            // A folder's default ACL, which a file takes under no name, is tried as an attribute of
            // its size (trusted.* where this process may write one, else user.*).
            int set = -1;
            for (const char* as : {"trusted.d", "user.d"}) {
                set =
                    ::fsetxattr(probe.get(), name == kDefaultAcl ? as : name.c_str(), value->data(), value->size(), 0);
                if (set == 0 || name != kDefaultAcl || (errno != EPERM && errno != EOPNOTSUPP))
                    break;
            }
            if (set != 0 && !(name == kDefaultAcl && (errno == EPERM || errno == EOPNOTSUPP)))
                return refused(name, errno);
        }
    }
    return std::nullopt;
}

}  // namespace vx::common
