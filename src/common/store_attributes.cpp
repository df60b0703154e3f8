/*
 * Tries on the store's own file system whether it takes the host's most demanding attribute sets,
 * its longest file and its longest link target. HostAttributes::add sees every listed path first
 * and keeps only the costliest sets with their paths; refusal then reads those attributes again
 * and writes them to unnamed files. Every add must therefore come before refusal, and the host
 * files must still be there to be read. limits_refusal shares no state with the class and works
 * from the two longest entries it is given.
 */
#include "common/store_attributes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/backup_record.hpp"
#include "base/fd.hpp"

namespace vx::common {

namespace {

constexpr std::string_view kAccessAcl = "system.posix_acl_access";
constexpr std::string_view kDefaultAcl = "system.posix_acl_default";

// carried_attribute turns down the whole system namespace, so add and refusal let these two names
// through by this second test.
bool is_acl(std::string_view name) {
    return name == kAccessAcl || name == kDefaultAcl;
}

// The attribute names of `path` itself; none when it has none or they cannot be read (the copy
// then has none to write either).
std::vector<std::string> attribute_names(const std::string& path) {
    std::vector<char> list;
    // The list can grow between asking for its size and reading it, which gives ERANGE; the size
    // is then asked again, three times at most, after which the path counts as having no
    // attributes.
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
    // The names lie one after another, each ended by a zero byte: "user.a" at 0 takes seven bytes,
    // so the next name starts at 7.
    for (std::size_t at = 0; at < list.size();) {
        const std::string name(list.data() + at);
        at += name.size() + 1;
        if (!name.empty())
            names.push_back(name);
    }
    return names;
}

// No value means the attribute could not be read; an attribute that is present but empty gives an
// empty string instead.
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

// The prefixes here are those that rsync_xattr_filters excludes. The two must change together, or
// the sets tried would differ from the sets copied.
bool carried_attribute(const std::string& name) {
    return !name.starts_with("system.") && !name.starts_with("trusted.SGI_ACL_");
}

// `which` is also the index into ranked_, so the cases and kMeasures must agree; the last index,
// 4, falls to the ACL size.
std::uint64_t HostAttributes::measure(const Ranked& ranked, std::size_t which) {
    switch (which) {
        case 0:
            return ranked.set.bytes;
        case 1:
            return ranked.set.ext4;
        case 2:
            return ranked.set.xfs;
        case 3:
            return ranked.set.tmpfs;
        default:
            return ranked.acl;
    }
}

void HostAttributes::add(const std::string& path) {
    const std::vector<std::string> names = attribute_names(path);
    if (names.empty())
        return;
    Ranked ranked{path, {}, 0, 0};
    for (const std::string& name : names) {
        if (!carried_attribute(name) && !is_acl(name))
            continue;
        const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
        // An attribute that vanished or cannot be read adds nothing, and the rest of the set still
        // counts.
        if (size < 0)
            continue;
        // These are the raw sizes for the refusal's text; count_attr works out separately what
        // each kind of store would spend.
        ranked.bytes += name.size() + static_cast<std::size_t>(size);
        count_attr(ranked.set, name, static_cast<std::uint64_t>(size));
        if (is_acl(name))
            ranked.acl += static_cast<std::size_t>(size);
    }
    // Each measure keeps its own list, costliest first, so one path may stand in several. A set
    // that costs nothing by a measure is left out of its list, and so is one that does not beat
    // the last entry of a full list.
    for (std::size_t which = 0; which < kMeasures; ++which) {
        const std::uint64_t cost = measure(ranked, which);
        std::vector<Ranked>& kept = ranked_[which];
        if (cost == 0 || (kept.size() == kKept && cost <= measure(kept.back(), which)))
            continue;
        auto at = kept.begin();
        // Equal costs stay in order of arrival: 70 added to 90, 70, 50 goes behind the first 70,
        // and the 50 drops off the end.
        while (at != kept.end() && measure(*at, which) >= cost)
            ++at;
        kept.insert(at, ranked);
        if (kept.size() > kKept)
            kept.pop_back();
    }
}

std::optional<std::string> HostAttributes::refusal(int store_fd, const std::string& store) const {
    // Candidates are gathered rank by rank, the costliest of every measure before any second one,
    // and a path found in several lists is tried once. The pointers hold because nothing changes
    // ranked_ during this call.
    std::vector<const Ranked*> tried;
    for (std::size_t rank = 0; rank < kKept; ++rank)
        for (const std::vector<Ranked>& kept : ranked_)
            if (rank < kept.size() && std::none_of(tried.begin(), tried.end(),
                                                   [&](const Ranked* one) { return one->path == kept[rank].path; }))
                tried.push_back(&kept[rank]);
    for (const Ranked* largest : tried) {
        const std::string& path = largest->path;
        // Each set gets a fresh file, since its attributes share that file's room and must not
        // compete with those of the set before.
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
        // Only sizes were kept by add, so names and values are read anew; whatever has gone since
        // is passed over.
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
                // Only a default ACL gets a second attempt, and only when the first name was
                // barred or unsupported: EPERM on trusted.d leads to user.d, while ENOSPC ends the
                // loop and is refused below.
                if (set == 0 || name != kDefaultAcl || (errno != EPERM && errno != EOPNOTSUPP))
                    break;
            }
            // A default ACL that neither name was permitted or supported for says nothing about
            // room, so it is not held against the store.
            if (set != 0 && !(name == kDefaultAcl && (errno == EPERM || errno == EOPNOTSUPP)))
                return refused(name, errno);
        }
    }
    return std::nullopt;
}

namespace {

// A name in the store that its emptiness and its record's readers pass over (a record temporary's).
std::string probe_name(std::string_view what) {
    // For process 1234 and "link" the name ends in ".1234.link.tmp"; the process number keeps
    // backups running at once apart.
    return "." + std::string(base::backup_record::kName) + "." + std::to_string(::getpid()) + "." + std::string(what) +
           ".tmp";
}

}  // namespace

std::optional<std::string> limits_refusal(const Longest& link, const Longest& file, int store_fd,
                                          const std::string& store) {
    // A length of 0 means no file was listed, and one above the largest off_t would turn negative
    // in the cast below.
    if (file.length > 0 && file.length <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        // (an unnamed file leaves the store's folder as it was)
        base::Fd probe(::openat(store_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (!probe.valid()) {
            // Unnamed at once: nothing stays in the store whatever stops this.
            const std::string name = probe_name("file");
            // O_EXCL makes this fail rather than open an entry that is already there. If it fails,
            // the file length goes unjudged and the link is still tried.
            probe =
                base::Fd(::openat(store_fd, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600));
            if (probe.valid())
                ::unlinkat(store_fd, name.c_str(), 0);
        }
        // ftruncate sets the length without writing data, so a huge file needs no such room here.
        // Only EFBIG and EINVAL speak of the length; other errors are let pass.
        if (probe.valid() && ::ftruncate(probe.get(), static_cast<off_t>(file.length)) != 0 &&
            (errno == EFBIG || errno == EINVAL))
            return "the file " + file.path + " (" + std::to_string(file.length) +
                   " bytes long) cannot be made in the store path " + store + " (" + std::strerror(errno) +
                   ": longer than its file system's largest file); nothing was changed: give the store a file "
                   "system that holds files this long (ext4, XFS), or leave " +
                   file.path + " out of the backup, and run the backup again";
    }
    if (link.length > 0) {
        const std::string name = probe_name("link");
        // Only the target's length matters to the file system; a link may point at nothing.
        const std::string target(link.length, 'l');
        struct stat before {};
        // Read before the link is made, because making and removing an entry changes the folder's
        // times.
        const bool seen = ::fstat(store_fd, &before) == 0;
        const int made = ::symlinkat(target.c_str(), store_fd, name.c_str());
        // Saved at once, before later calls can overwrite errno.
        const int err = errno;
        if (made == 0) {
            ::unlinkat(store_fd, name.c_str(), 0);
            // The store's folder keeps its times: a refusal after this leaves it as it was.
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            // Without a successful fstat the saved times are zeros, and writing them would set the
            // folder back to 1970.
            if (seen)
                ::futimens(store_fd, times);
        } else if (err != EEXIST && err != ENOSPC && err != EDQUOT) {
            // (a store full till its emptying is judged by its room, not here)
            return "the symbolic link " + link.path + " (its target " + std::to_string(link.length) +
                   " bytes long) cannot be made in the store path " + store + " (" + std::strerror(err) +
                   "); nothing was changed: give the store a file system that holds it (ext4 with 4 KiB blocks, "
                   "tmpfs), or leave " +
                   link.path + " out of the backup, and run the backup again";
        }
    }
    return std::nullopt;
}

}  // namespace vx::common
