#include "base/folder_remover.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "base/allocation_unit.hpp"
#include "base/fd.hpp"
#include "base/file_extents.hpp"
#include "base/fs.hpp"
#include "base/side_by_side.hpp"
#include "base/text.hpp"

namespace vx::base::remover {

namespace {

// The mount a descriptor lies on, where the kernel tells it (statx since Linux 5.8): a bind mount
// of a folder of the same file system has the same device but another mount.
std::optional<unsigned long long> mount_id(int fd) {
#if defined(STATX_MNT_ID)
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID))
        return sx.stx_mnt_id;
#else
    (void)fd;
#endif
    return std::nullopt;
}

using base::Fd;

std::string joined(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// A path in a message: a huge one keeps its head and its tail.
std::string shortened(const std::string& path) {
    constexpr std::size_t kHead = 160;
    constexpr std::size_t kTail = 240;
    if (path.size() <= kHead + kTail + 3)
        return path;
    return path.substr(0, kHead) + "..." + path.substr(path.size() - kTail);
}

// One emptying: the held folder's device and mount, and the first failure.
struct Removal {
    dev_t dev = 0;
    std::optional<unsigned long long> mount;
    std::optional<std::string> failure;

    void fail(const std::string& path, const std::string& reason) {
        if (!failure)
            failure = shortened(path) + ": " + reason;
    }
    void fail_errno(const std::string& path, int err) { fail(path, std::strerror(err)); }
};

// The folders a removal keeps open on its way down; those above are opened again through ".."
// from the folder below them, checked by device and inode, so that a tree of any depth is
// removed within the open-file limit.
constexpr std::size_t kOpenLevels = 32;

// Removes the entry `name` of the folder open at `dirfd` when it is no folder and gives nothing;
// gives a folder opened (the inode just looked at, on the held folder's file system and mount) for
// the caller to empty and remove. A failure is recorded under `shown`.
Fd enter(int dirfd, const std::string& name, const std::string& shown, Removal& removal, FileId& id) {
    // An entry that turns from a folder into something else between the look and the open is
    // looked at again, a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat st {};
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                removal.fail_errno(shown, errno);
            return Fd();
        }
        if (!S_ISDIR(st.st_mode)) {
            if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT)
                removal.fail_errno(shown, errno);
            return Fd();
        }
        if (st.st_dev != removal.dev) {
            removal.fail(shown, "another file system is mounted there; it is left whole");
            return Fd();
        }
        Fd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) {
            if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT)
                continue;
            removal.fail_errno(shown, errno);
            return Fd();
        }
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
            continue;
        if (removal.mount && mount_id(fd.get()) != removal.mount) {
            removal.fail(shown, "another file system is mounted there; it is left whole");
            return Fd();
        }
        id = {opened.st_dev, opened.st_ino};
        return fd;
    }
    removal.fail(shown, "it changed while it was removed");
    return Fd();
}

// A folder on the way down: its descriptor (closed while it lies more than kOpenLevels above the
// folder being emptied), its device and inode, its name in the folder above, the length of the
// shown path up to it, and the names it held that are still to go.
struct Level {
    Fd fd;
    FileId id;
    std::string name;
    std::size_t shown_size = 0;
    std::vector<std::string> entries;
    std::size_t next = 0;
};

std::vector<std::string> listed(int fd, const std::string& shown, Removal& removal) {
    try {
        return names(fd);
    } catch (const fs::OsError& e) {
        removal.fail_errno(shown, e.errnum());
        return {};
    }
}

// Removes the entry `name` of the folder open at `dirfd` (`shown` its path), a folder depth first.
void remove_entry(int dirfd, const std::string& name, std::string shown, Removal& removal) {
    FileId id;
    Fd first = enter(dirfd, name, shown, removal, id);
    if (!first.valid())
        return;
    std::vector<Level> levels;
    levels.push_back({std::move(first), id, name, shown.size(), {}, 0});
    levels.back().entries = listed(levels.back().fd.get(), shown, removal);
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next < level.entries.size()) {
            const std::string child = level.entries[level.next++];
            shown.resize(level.shown_size);
            shown += "/" + child;
            Fd fd = enter(level.fd.get(), child, shown, removal, id);
            if (!fd.valid())
                continue;
            levels.push_back({std::move(fd), id, child, shown.size(), {}, 0});
            levels.back().entries = listed(levels.back().fd.get(), shown, removal);
            if (levels.size() > kOpenLevels)
                levels[levels.size() - 1 - kOpenLevels].fd.reset();
            continue;
        }
        const Level done = std::move(level);
        levels.pop_back();
        shown.resize(done.shown_size);
        int above = dirfd;
        if (!levels.empty()) {
            Level& up = levels.back();
            if (!up.fd.valid()) {
                Fd again(::openat(done.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                struct stat st {};
                if (!again.valid() || ::fstat(again.get(), &st) != 0 || st.st_dev != up.id.dev ||
                    st.st_ino != up.id.ino) {
                    removal.fail(shown.substr(0, up.shown_size), "it changed while it was removed");
                    return;
                }
                up.fd = std::move(again);
            }
            above = up.fd.get();
        }
        if (::unlinkat(above, done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            removal.fail_errno(shown, errno);
    }
}

void empty_at(int dirfd, const std::string& shown, Removal& removal, bool keep_lost_found = false,
              std::string_view kept = {}) {
    const std::string_view first = kept.substr(0, kept.find('/'));
    const std::string_view rest = first.size() < kept.size() ? kept.substr(first.size() + 1) : std::string_view();
    std::vector<std::string> entries;
    try {
        entries = names(dirfd);
    } catch (const fs::OsError& e) {
        removal.fail_errno(shown, e.errnum());
        return;
    }
    for (const std::string& name : entries) {
        struct stat st {};
        if (!first.empty() && name == first && ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            // The kept file stays, and the folders on its way with it; all else in them goes.
            if (rest.empty() && S_ISREG(st.st_mode))
                continue;
            if (!rest.empty() && S_ISDIR(st.st_mode)) {
                FileId id;
                const Fd below = enter(dirfd, name, joined(shown, name), removal, id);
                if (below.valid())
                    empty_at(below.get(), joined(shown, name), removal, false, rest);
                continue;
            }
        }
        if (keep_lost_found && name == "lost+found" && ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode)) {
            FileId id;
            const Fd kept = enter(dirfd, name, joined(shown, name), removal, id);
            if (kept.valid())
                empty_at(kept.get(), joined(shown, name), removal);
            continue;
        }
        remove_entry(dirfd, name, joined(shown, name), removal);
    }
}

std::optional<Removal> removal_of(int dirfd, const std::string& shown, std::optional<std::string>& failure) {
    struct stat st {};
    if (::fstat(dirfd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        failure = shown + ": " + std::strerror(errno == 0 ? ENOTDIR : errno);
        return std::nullopt;
    }
    Removal removal;
    removal.dev = st.st_dev;
    removal.mount = mount_id(dirfd);
    return removal;
}

// A large tree is emptied, or looked through, by this many threads at once, each taking whole
// folders of it: unlinks and looks in different folders hardly wait for each other.
constexpr std::size_t kWalkers = 4;
// The folders of one depth that make enough parts to share, and the deepest the parts are looked for.
constexpr std::size_t kParts = 32;
constexpr std::size_t kPartDepth = 6;

// The folders (paths below the folder open at `dirfd`, on its device and mount) that a walk of
// its tree shares among kWalkers: those of the shallowest depth that holds kParts of them, or those
// of kPartDepth. Every entry of the folders above them is looked at once with `look` (the
// descriptor and path of its folder, its name), which fills in what lstat tells of it (a mode of 0
// for an entry gone); false from it ends the division. `skip` leaves a folder out, with all it
// holds. Nothing when the division ended, a folder above the parts could not be read, the tree
// ends above that depth (all of it was looked at), or there are fewer than two parts.
std::vector<std::string> parts_of(
    int dirfd, const Removal& held,
    const std::function<bool(int, const std::string&, const std::string&, struct stat&)>& look,
    const std::function<bool(const std::string&)>& skip) {
    std::vector<std::string> level{""};
    for (std::size_t depth = 0; depth < kPartDepth; ++depth) {
        std::vector<std::string> next;
        for (const std::string& relative : level) {
            const Fd fd(relative.empty() ? ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                         : open_below(dirfd, relative, O_RDONLY | O_DIRECTORY));
            struct stat st {};
            if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_dev != held.dev ||
                (held.mount && mount_id(fd.get()) != held.mount))
                return {};
            std::vector<std::string> entries;
            try {
                entries = names(fd.get());
            } catch (const fs::OsError&) {
                return {};
            }
            for (const std::string& name : entries) {
                if (!look(fd.get(), relative, name, st))
                    return {};
                if (!S_ISDIR(st.st_mode) || st.st_dev != held.dev)
                    continue;
                std::string child = relative.empty() ? name : relative + "/" + name;
                if (!skip(child))
                    next.push_back(std::move(child));
            }
        }
        if (next.empty())
            return {};
        level = std::move(next);
        if (level.size() >= kParts)
            break;
    }
    if (level.size() < 2)
        return {};
    return level;
}

}  // namespace

std::vector<std::string> names(int dirfd) {
    // A descriptor of its own, so that the listing neither moves nor closes the caller's.
    const int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw fs::OsError(errno, ".");
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int err = errno;
        ::close(fd);
        throw fs::OsError(err, ".");
    }
    std::vector<std::string> out;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            out.emplace_back(name);
        errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0)
        throw fs::OsError(err, ".");
    return out;
}

int open_below(int dirfd, std::string_view relative, int flags) {
    const std::vector<std::string> parts = text::split(std::string(relative), "/");
    int at = dirfd;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part.empty() || part == "." || part == "..") {
            if (at != dirfd)
                ::close(at);
            errno = EINVAL;
            return -1;
        }
        const bool last = i + 1 == parts.size();
        const int next = ::openat(at, part.c_str(), (last ? flags : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        if (at != dirfd)
            ::close(at);
        if (next < 0) {
            errno = err;
            return -1;
        }
        at = next;
    }
    if (at == dirfd) {
        errno = EINVAL;
        return -1;
    }
    return at;
}

namespace {

// The open folder that holds `path` (relative to `dirfd`, which it is for a bare name) and the
// last name of `path`. None when a folder on the way is gone, or with `failure` set when it
// cannot be opened or the last name is no entry's.
struct Below {
    Fd owned;
    int parent = -1;
    std::string name;
};

std::optional<Below> parent_below(int dirfd, const std::string& path, const std::string& shown,
                                  std::optional<std::string>& failure) {
    Below below;
    below.parent = dirfd;
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        below.parent = open_below(dirfd, path.substr(0, slash), O_RDONLY | O_DIRECTORY);
        if (below.parent < 0) {
            if (errno != ENOENT)
                failure = joined(shown, path) + ": " + std::strerror(errno);
            return std::nullopt;
        }
        below.owned.reset(below.parent);
    }
    below.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (below.name.empty() || below.name == "." || below.name == "..") {
        failure = joined(shown, path) + ": " + std::strerror(EINVAL);
        return std::nullopt;
    }
    return below;
}

}  // namespace

std::optional<FileId> id_below(int dirfd, std::string_view relative) {
    std::optional<std::string> failure;
    const std::optional<Below> below = parent_below(dirfd, std::string(relative), "", failure);
    struct stat st {};
    if (!below || ::fstatat(below->parent, below->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

std::optional<std::string> empty_folder(int dirfd, const std::string& shown, bool keep_lost_found,
                                        std::string_view kept) {
    std::optional<std::string> failure;
    std::optional<Removal> removal = removal_of(dirfd, shown, failure);
    if (!removal)
        return failure;
    // The folders of a large tree go side by side first, but for a kept lost+found and the way to
    // the kept file; what they leave (the entries above them, and any that could not go) goes
    // after, one by one in the folder's order as always, which names the first failure.
    const std::vector<std::string> parts = parts_of(
        dirfd, *removal,
        [](int fd, const std::string&, const std::string& name, struct stat& st) {
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                st.st_mode = 0;
            return true;
        },
        [&](const std::string& relative) {
            return (keep_lost_found && relative == "lost+found") ||
                   (!kept.empty() && kept.starts_with(relative) &&
                    (kept.size() == relative.size() || kept[relative.size()] == '/'));
        });
    side_by_side(parts.size(), kWalkers, [&](std::size_t i) { (void)remove_below(dirfd, parts[i], shown); });
    empty_at(dirfd, shown, *removal, keep_lost_found, kept);
    return removal->failure;
}

namespace {

// The entry `name` of the folder open at `dirfd` (a folder itself with "."), not followed: its
// type and device, and " (immutable)", " (append-only)" or "" as one statx tells them all; where
// the kernel has no statx or the file system tells no such attributes there, lstat's and the flags
// of the regular file or folder opened (no device node or fifo is opened). False when it cannot be
// looked at.
bool fixed_flag(int dirfd, const char* name, struct stat& st, std::string& flag) {
    bool immutable = false, append = false;
    bool stated = false;
#if defined(STATX_ATTR_IMMUTABLE)
    constexpr auto kTold = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    struct statx sx {};
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_TYPE, &sx) == 0) {
        st.st_mode = sx.stx_mode;
        st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        stated = true;
        if ((sx.stx_attributes_mask & kTold) == kTold) {
            immutable = sx.stx_attributes & STATX_ATTR_IMMUTABLE;
            append = sx.stx_attributes & STATX_ATTR_APPEND;
            flag = immutable ? " (immutable)" : append ? " (append-only)" : "";
            return true;
        }
    } else if (errno != ENOSYS) {
        return false;
    }
#endif
    if (!stated && ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    flag.clear();
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return true;
    const Fd fd(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    int flags = 0;
    if (fd.valid() && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0) {
        immutable = flags & FS_IMMUTABLE_FL;
        append = flags & FS_APPEND_FL;
    }
    flag = immutable ? " (immutable)" : append ? " (append-only)" : "";
    return true;
}

// The first entry below the folder `start` (a path below the held folder open at `dirfd`; "" for
// that folder) that its emptying could not remove, as unremovable_entry tells it.
std::optional<std::string> unremovable_below(int dirfd, const std::string& shown, const Removal& held,
                                             std::string start) {
    std::optional<std::string> failure;
    struct stat st {};
    std::string flag;
    // Folders still to read, by their path below the held one; each is opened again from there.
    std::vector<std::string> waiting{std::move(start)};
    while (!waiting.empty() && !failure) {
        const std::string relative = std::move(waiting.back());
        waiting.pop_back();
        const Fd fd(relative.empty() ? ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                     : open_below(dirfd, relative, O_RDONLY | O_DIRECTORY));
        const std::string path = relative.empty() ? shown : joined(shown, relative);
        if (!fd.valid()) {
            if (errno != ENOENT)
                failure = shortened(path) + ": " + std::strerror(errno);
            continue;
        }
        if (::fstat(fd.get(), &st) != 0 || st.st_dev != held.dev || (held.mount && mount_id(fd.get()) != held.mount))
            continue;
        std::vector<std::string> entries;
        try {
            entries = names(fd.get());
        } catch (const fs::OsError& e) {
            failure = shortened(path) + ": " + std::strerror(e.errnum());
            continue;
        }
        for (const std::string& name : entries) {
            if (!fixed_flag(fd.get(), name.c_str(), st, flag) || st.st_dev != held.dev)
                continue;
            if (!flag.empty())
                return shortened(joined(path, name)) + flag;
            if (S_ISDIR(st.st_mode))
                waiting.push_back(relative.empty() ? name : relative + "/" + name);
        }
    }
    return failure;
}

}  // namespace

std::optional<std::string> unremovable_entry(int dirfd, const std::string& shown) {
    std::optional<std::string> failure;
    const std::optional<Removal> held = removal_of(dirfd, shown, failure);
    if (!held)
        return failure;
    struct stat st {};
    std::string flag;
    if (fixed_flag(dirfd, ".", st, flag) && !flag.empty())
        return shortened(shown) + flag;
    // A large tree is looked through side by side; when that finds anything, the walk in the
    // folder's order looks again, which names the same entry whatever the threads met first.
    const std::vector<std::string> parts = parts_of(
        dirfd, *held,
        [](int fd, const std::string&, const std::string& name, struct stat& entry) {
            std::string fixed;
            if (!fixed_flag(fd, name.c_str(), entry, fixed))
                entry.st_mode = 0;
            return fixed.empty();
        },
        [](const std::string&) { return false; });
    if (!parts.empty()) {
        std::vector<char> found(parts.size(), 1);
        const std::vector<std::exception_ptr> raised = side_by_side(parts.size(), kWalkers, [&](std::size_t i) {
            found[i] = unremovable_below(dirfd, shown, *held, parts[i]).has_value();
        });
        if (std::find(found.begin(), found.end(), 1) == found.end() &&
            std::find_if(raised.begin(), raised.end(), [](const std::exception_ptr& e) { return e != nullptr; }) ==
                raised.end())
            return std::nullopt;
    }
    return unremovable_below(dirfd, shown, *held, "");
}

Freed emptying_frees(int dirfd, const std::string& shown) {
    Freed freed;
    std::optional<std::string> failure;
    const std::optional<Removal> held = removal_of(dirfd, shown, failure);
    if (!held) {
        freed.failure = failure;
        return freed;
    }
    // Files with several names: their blocks, their names in all, and the names met below.
    struct Linked {
        std::int64_t bytes = 0;
        nlink_t links = 0;
        nlink_t met = 0;
    };
    // What one walk (of the whole tree, or of a part of it) counts.
    struct Tally {
        std::unordered_map<ino_t, Linked> linked;
        std::int64_t bytes = 0;
        std::uint64_t inodes = 0;
        std::optional<std::string> failure;
        std::optional<std::string> unmeasured;
    };
    const auto fail = [&](Tally& tally, const std::string& relative, int err) {
        if (!tally.failure)
            tally.failure = shortened(relative.empty() ? shown : joined(shown, relative)) + ": " + std::strerror(err);
    };
    // A file's blocks count as far as its map of extents shows them its own (shared ones stay
    // with the file or snapshot that shares them, encoded ones take an unknown part of their
    // length). tmpfs and ramfs keep no map, and need none: every page there is its file's alone.
    // btrfs keeps folders, links and small files in its metadata, which a snapshot shares and
    // which does not become room for data: only the data extents of files count there.
    struct statfs held_fs {};
    const bool known = ::fstatfs(dirfd, &held_fs) == 0;
    const bool pages_own = known && (held_fs.f_type == TMPFS_MAGIC || held_fs.f_type == RAMFS_MAGIC);
    const bool data_only = known && held_fs.f_type == BTRFS_SUPER_MAGIC;
    // (its allocation unit: an ext4 cluster goes whole with its file)
    std::uint64_t unit = known && held_fs.f_bsize > 0 ? static_cast<std::uint64_t>(held_fs.f_bsize) : 1;
    try {
        unit = fs::allocation_unit(dirfd, fs::fs_usage(dirfd, shown), shown);
    } catch (const fs::OsError&) {
    }
    const auto file_bytes = [&](Tally& tally, int folder, const std::string& name, const std::string& relative,
                                const struct stat& st) -> std::int64_t {
        const std::int64_t blocks = static_cast<std::int64_t>(st.st_blocks) * 512;
        if (tally.unmeasured || (data_only && !S_ISREG(st.st_mode)))
            return 0;
        if (pages_own || !S_ISREG(st.st_mode) || blocks == 0)
            return blocks;
        const std::string path = shortened(joined(shown, relative.empty() ? name : relative + "/" + name));
        constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        Fd file(::openat(folder, name.c_str(), kFlags | O_NOATIME));
        if (!file.valid() && errno == EPERM)
            file.reset(::openat(folder, name.c_str(), kFlags));
        if (!file.valid()) {
            // (gone or replaced by a link since it was listed: it frees nothing that was listed)
            if (errno != ENOENT && errno != ELOOP)
                tally.unmeasured = path + " cannot be opened to map its extents: " + std::strerror(errno);
            return 0;
        }
        struct stat opened {};
        if (::fstat(file.get(), &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
            return 0;
        try {
            const std::uint64_t own = extents::read(file.get(), path.c_str(), unit).frees();
            return std::min<std::int64_t>(blocks, static_cast<std::int64_t>(std::min<std::uint64_t>(own, INT64_MAX)));
        } catch (const fs::OsError& e) {
            tally.unmeasured = e.errnum() == EOPNOTSUPP || e.errnum() == ENOTTY
                                   ? "its file system keeps no map of the extents of its files (FIEMAP on " + path +
                                         ": " + std::strerror(e.errnum()) + ")"
                                   : "the map of the extents of " + path +
                                         " cannot be read (FIEMAP: " + std::strerror(e.errnum()) + ")";
            return 0;
        }
    };
    // Counts the entry `name` of the folder open at `fd` (`relative` below the held one), which
    // lstat told `st` of; true when it is a folder on the held device, to be read in turn.
    const auto count = [&](Tally& tally, int fd, const std::string& relative, const std::string& name,
                           const struct stat& st) {
        if (st.st_dev != held->dev)
            return false;
        if (S_ISDIR(st.st_mode)) {
            const std::int64_t blocks = data_only ? 0 : static_cast<std::int64_t>(st.st_blocks) * 512;
            // A lost+found at the top stays (HeldFolder::empty): only what it holds is freed.
            if (!relative.empty() || name != "lost+found") {
                tally.bytes += blocks;
                ++tally.inodes;
            }
            return true;
        }
        if (st.st_nlink > 1) {
            // (mapped once, at its first name)
            Linked& file = tally.linked[st.st_ino];
            if (file.met++ == 0)
                file.bytes = file_bytes(tally, fd, name, relative, st);
            file.links = st.st_nlink;
        } else {
            tally.bytes += file_bytes(tally, fd, name, relative, st);
            ++tally.inodes;
        }
        return false;
    };
    // A folder being read: its descriptor, its path below the held one and the subfolders still
    // to read. Up to kOpenLevels of them are open on the way down; a folder deeper than that
    // waits, by its path, to be opened again from the held folder (open_below) as the top of a
    // walk of its own, so that a tree of any depth is read within the open-file limit.
    struct Level {
        Fd fd;
        std::string relative;
        std::vector<std::string> folders;
        std::size_t next = 0;
    };
    // Reads the folder open at `fd`: counts its entries, and gives its subfolders on the same mount.
    const auto read = [&](Tally& tally, const Fd& fd, const std::string& relative) {
        std::vector<std::string> folders;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || st.st_dev != held->dev || (held->mount && mount_id(fd.get()) != held->mount))
            return folders;
        std::vector<std::string> entries;
        try {
            entries = names(fd.get());
        } catch (const fs::OsError& e) {
            fail(tally, relative, e.errnum());
            return folders;
        }
        for (const std::string& name : entries)
            if (::fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                count(tally, fd.get(), relative, name, st))
                folders.push_back(name);
        return folders;
    };
    // Counts all that the folder `start` below the held one holds.
    const auto walk = [&](Tally& tally, std::string start) {
        std::vector<std::string> waiting{std::move(start)};
        while (!waiting.empty()) {
            const std::string top = std::move(waiting.back());
            waiting.pop_back();
            Fd fd(top.empty() ? ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                              : open_below(dirfd, top, O_RDONLY | O_DIRECTORY));
            if (!fd.valid()) {
                if (errno != ENOENT)
                    fail(tally, top, errno);
                continue;
            }
            std::vector<Level> levels;
            std::vector<std::string> folders = read(tally, fd, top);
            levels.push_back({std::move(fd), top, std::move(folders), 0});
            while (!levels.empty()) {
                Level& level = levels.back();
                if (level.next == level.folders.size()) {
                    levels.pop_back();
                    continue;
                }
                const std::string& name = level.folders[level.next++];
                std::string relative = level.relative.empty() ? name : level.relative + "/" + name;
                if (levels.size() >= kOpenLevels) {
                    waiting.push_back(std::move(relative));
                    continue;
                }
                Fd child(::openat(level.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!child.valid()) {
                    if (errno != ENOENT)
                        fail(tally, relative, errno);
                    continue;
                }
                std::vector<std::string> below = read(tally, child, relative);
                levels.push_back({std::move(child), std::move(relative), std::move(below), 0});
            }
        }
    };
    // A large tree is counted side by side, part by part, the entries above the parts as they are
    // divided; what cannot be measured or read anywhere sends it to the walk in the folder's
    // order, which names the same first reason whatever the threads met first.
    Tally whole;
    std::vector<Tally> tallies;
    const std::vector<std::string> parts = parts_of(
        dirfd, *held,
        [&](int fd, const std::string& relative, const std::string& name, struct stat& st) {
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                st.st_mode = 0;
            else
                count(whole, fd, relative, name, st);
            return !whole.failure && !whole.unmeasured;
        },
        [](const std::string&) { return false; });
    bool shared = !parts.empty();
    if (shared) {
        tallies.resize(parts.size());
        const std::vector<std::exception_ptr> raised =
            side_by_side(parts.size(), kWalkers, [&](std::size_t i) { walk(tallies[i], parts[i]); });
        for (std::size_t i = 0; i < parts.size() && shared; ++i)
            shared = raised[i] == nullptr && !tallies[i].failure && !tallies[i].unmeasured;
    }
    if (shared) {
        for (Tally& part : tallies) {
            whole.bytes += part.bytes;
            whole.inodes += part.inodes;
            for (const auto& [inode, file] : part.linked) {
                Linked& all = whole.linked[inode];
                all.bytes = all.met == 0 ? file.bytes : all.bytes;
                all.met += file.met;
                all.links = file.links;
            }
        }
    } else {
        whole = Tally();
        walk(whole, "");
    }
    for (const auto& [inode, file] : whole.linked)
        if (file.met >= file.links) {
            whole.bytes += file.bytes;
            ++whole.inodes;
        }
    freed.failure = whole.failure;
    freed.unmeasured = whole.unmeasured;
    freed.kib = whole.bytes / 1024;
    freed.inodes = whole.inodes;
    // What cannot be known is not counted on.
    if (freed.unmeasured) {
        freed.kib = 0;
        freed.inodes = 0;
    }
    return freed;
}

std::optional<std::string> remove_below(int dirfd, std::string_view relative, const std::string& shown) {
    std::optional<std::string> failure;
    std::optional<Removal> removal = removal_of(dirfd, shown, failure);
    if (!removal)
        return failure;
    const std::string path(relative);
    const std::optional<Below> below = parent_below(dirfd, path, shown, failure);
    if (!below)
        return failure;
    // A parent on another mount is not this folder's to empty.
    struct stat st {};
    if (below->parent != dirfd && (::fstat(below->parent, &st) != 0 || st.st_dev != removal->dev ||
                                   (removal->mount && mount_id(below->parent) != removal->mount)))
        return joined(shown, path) + ": another file system is mounted on the way; it is left whole";
    remove_entry(below->parent, below->name, joined(shown, path), *removal);
    return removal->failure;
}

std::optional<std::string> remove_one_below(int dirfd, std::string_view relative, const std::string& shown) {
    const std::string path(relative);
    std::optional<std::string> failure;
    const std::optional<Below> below = parent_below(dirfd, path, shown, failure);
    if (!below)
        return failure;
    const int parent = below->parent;
    const char* name = below->name.c_str();
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::nullopt
                               : std::optional<std::string>(joined(shown, path) + ": " + std::strerror(errno));
    if (::unlinkat(parent, name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT ||
        (S_ISDIR(st.st_mode) && (errno == ENOTEMPTY || errno == EEXIST || errno == EBUSY)))
        return std::nullopt;
    return joined(shown, path) + ": " + std::strerror(errno);
}

}  // namespace vx::base::remover
