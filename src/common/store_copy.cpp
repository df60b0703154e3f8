#include "common/store_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <unordered_set>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/xattr.h>

#include <optional>
#include <string_view>

#include "base/fd.hpp"
#include "base/side_by_side.hpp"

namespace vx::common {

namespace {

// The inodes the backup's own records take beside the copy: the completion flag and record, their
// temporaries, the copy's temporary of the file it writes.
constexpr std::uint64_t kRecordInodes = 8;

using FileIds = std::unordered_set<std::pair<dev_t, ino_t>, FileIdHash>;

std::uint64_t round_up(std::uint64_t bytes, std::uint64_t unit) {
    const std::uint64_t units = bytes / unit + (bytes % unit != 0);
    return units > std::numeric_limits<std::uint64_t>::max() / unit ? std::numeric_limits<std::uint64_t>::max()
                                                                    : units * unit;
}

struct Data {
    std::uint64_t bytes = 0;  // the units its data touches, in bytes
    std::uint64_t runs = 0;   // its runs of data
};

// The data of the sparse file `path` (of `length` bytes) in units of `unit`; no value when its
// data cannot be told from its holes here.
std::optional<Data> data_bytes(const std::string& path, std::uint64_t length, std::uint64_t unit) {
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid())
        return std::nullopt;
    std::uint64_t units = 0, last = std::numeric_limits<std::uint64_t>::max(), runs = 0;
    off_t at = 0;
    while (static_cast<std::uint64_t>(at) < length) {
        const off_t data = ::lseek(fd.get(), at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO)
                break;  // holes to the end
            return std::nullopt;
        }
        off_t hole = ::lseek(fd.get(), data, SEEK_HOLE);
        if (hole < 0)
            return std::nullopt;
        hole = std::min<off_t>(hole, static_cast<off_t>(length));
        if (hole <= data)
            break;
        ++runs;
        // The units [data, hole) touches, the first one not again when the last piece touched it.
        std::uint64_t first = static_cast<std::uint64_t>(data) / unit;
        const std::uint64_t end = (static_cast<std::uint64_t>(hole) - 1) / unit;
        if (first == last)
            ++first;
        if (first <= end)
            units += end - first + 1;
        last = end;
        at = hole;
    }
    return Data{units > std::numeric_limits<std::uint64_t>::max() / unit ? std::numeric_limits<std::uint64_t>::max()
                                                                         : units * unit,
                runs};
}

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
    return a / b + (a % b != 0);
}

// The bytes of the blocks that map `extents` extents of a file beyond what its inode holds, each
// block in its own unit: a tree of blocks of `per_block` entries.
std::uint64_t map_blocks(std::uint64_t extents, std::uint64_t in_inode, std::uint64_t per_block,
                         const base::fs::Allocation& store) {
    if (extents <= in_inode || per_block < 2)
        return 0;
    std::uint64_t blocks = 0;
    for (std::uint64_t level = ceil_div(extents, per_block);; level = ceil_div(level, per_block)) {
        blocks += level;
        if (level <= in_inode)
            break;
    }
    return blocks * std::max(store.unit, store.block);
}

// What the store spends beyond the units of a file's data (`data` bytes in `runs` runs): the
// blocks that map its extents (each run split where an extent reaches its longest once more), on
// btrfs the checksums and extent items in its metadata (kept twice, its leaves half full).
std::uint64_t extent_bytes(std::uint64_t data, std::uint64_t runs, const base::fs::Allocation& store) {
    const std::uint64_t block = store.block ? store.block : 4096;
    switch (store.kind) {
        case base::fs::FsKind::ext4: {
            // (an extent spans 32768 blocks at most, and no block group's end)
            const std::uint64_t longest = std::min(32768 * block, 8 * block * block);
            return map_blocks(runs + ceil_div(data, longest), 4, (block - 12) / 12, store);
        }
        case base::fs::FsKind::xfs: {
            const std::uint64_t in_inode = store.inode_size > 176 ? (store.inode_size - 176) / 32 : 2;
            return map_blocks(runs + ceil_div(data, 64 << 20), in_inode, (block - 72) / 16, store);
        }
        case base::fs::FsKind::btrfs:
            return 4 * (4 * ceil_div(data, block) + 160 * (runs + ceil_div(data, 128 << 20)));
        default:
            return 0;
    }
}

// The ext4 (and XFS) name of an attribute: without its namespace's prefix, an ACL's empty; no
// value for those that rsync -AX does not copy.
std::optional<std::string_view> stored_name(std::string_view name) {
    for (const std::string_view prefix : {"user.", "trusted.", "security."})
        if (name.starts_with(prefix))
            return name.substr(prefix.size());
    if (name == "system.posix_acl_access" || name == "system.posix_acl_default")
        return std::string_view();
    return std::nullopt;
}

}  // namespace

bool count_attr(AttrSet& set, const std::string& name, std::uint64_t v) {
    const std::optional<std::string_view> stored = stored_name(name);
    if (!stored)
        return false;
    ++set.count;
    set.ext4 += ((stored->size() + 16 + 3) & ~std::uint64_t{3}) + ((v + 3) & ~std::uint64_t{3});
    if (name.starts_with("system.")) {
        // (XFS keeps an ACL as SGI_ACL_DEFAULT, its entries of 12 bytes for the 8 here)
        set.xfs += 3 + 15 + 4 + (v > 4 ? (v - 4) / 8 * 12 : 0);
    } else {
        set.xfs += 3 + stored->size() + v;
        set.tmpfs += 40 + name.size() + v;
    }
    set.bytes += name.size() + v + (name.starts_with("system.") && v > 4 ? (v - 4) / 2 : 0);
    return true;
}

std::optional<AttrSet> copied_attrs(const std::string& path) {
    ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
    if (size <= 0)
        return std::nullopt;
    std::string names(static_cast<std::size_t>(size) + 256, '\0');
    size = ::llistxattr(path.c_str(), names.data(), names.size());
    if (size <= 0)
        return std::nullopt;
    names.resize(static_cast<std::size_t>(size));
    AttrSet set;
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = std::min(names.find('\0', at), names.size());
        const std::string name = names.substr(at, end - at);
        at = end + 1;
        const ssize_t value = stored_name(name) ? ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0) : -1;
        if (value >= 0)
            count_attr(set, name, static_cast<std::uint64_t>(value));
    }
    if (set.count == 0)
        return std::nullopt;
    return set;
}

std::uint64_t attrs_bytes(const AttrSet& set, const base::fs::Allocation& store) {
    const std::uint64_t unit = store.unit ? store.unit : 4096, block = store.block ? store.block : unit;
    switch (store.kind) {
        case base::fs::FsKind::ext4:
            // (in the inode: its header and end of 4 bytes each; a block's header of 32)
            if (store.inode_attr_room > 0 && set.ext4 + 8 <= store.inode_attr_room)
                return 0;
            return round_up(set.ext4 + 36, unit);
        case base::fs::FsKind::xfs: {
            // (in the inode: half of its room past its core of 176 bytes, the rest left to the
            // data's extents; else a leaf, and a value too long for it in blocks of its own)
            const std::uint64_t room = store.inode_size > 176 ? (store.inode_size - 176) / 2 : 0;
            if (set.xfs + 4 <= room)
                return 0;
            std::uint64_t blocks = ceil_div(set.bytes + 80 + 64 * std::uint64_t{set.count}, block);
            if (blocks > 1 || set.bytes + 80 > block / 2)
                ++blocks;
            return blocks * round_up(block, unit);
        }
        case base::fs::FsKind::btrfs:
            return 4 * (set.bytes + 64 * std::uint64_t{set.count});
        case base::fs::FsKind::tmpfs:
            return 0;  // charged to its inodes (StoreCopy::inodes)
        default:
            return round_up(std::max(set.ext4, set.bytes) + 36, unit);
    }
}

std::uint64_t link_bytes(std::uint64_t length, std::uint64_t name_length, const base::fs::Allocation& store) {
    const std::uint64_t unit = store.unit ? store.unit : 4096, block = store.block ? store.block : unit;
    switch (store.kind) {
        case base::fs::FsKind::ext4:
            return length >= 60 ? unit : 0;  // (shorter ones live in the inode)
        case base::fs::FsKind::xfs:
            if (store.inode_size > 176 && length <= store.inode_size - 176)
                return 0;
            return ceil_div(length, block > 56 ? block - 56 : 1) * round_up(block, unit);
        case base::fs::FsKind::tmpfs:
            return length >= 128 ? round_up(4096, unit) : 0;
        case base::fs::FsKind::btrfs:
            return 4 * (480 + 3 * name_length + length);
        default:
            return unit;
    }
}

StoreCopy::Probe StoreCopy::probe(const std::string& path) {
    Probe probe;
    probe.own = regular_file_own(path);
    if (probe.own) {
        probe.st = *probe.own;
        probe.seen = true;
    } else {
        probe.seen = path.find('\0') == std::string::npos && ::lstat(path.c_str(), &probe.st) == 0;
    }
    if (probe.seen)
        probe.attrs = copied_attrs(path);
    return probe;
}

Look StoreCopy::count(std::string path, Probe probe) {
    if (const std::optional<struct stat>& st = probe.own) {
        folders_.add(path);
        if (S_ISREG(st->st_mode) && st->st_nlink > 1 && !several_.insert({st->st_dev, st->st_ino}).second)
            ++further_names_;
        if (std::optional<AttrSet>& set = probe.attrs) {
            set->dev = st->st_dev;
            set->ino = st->st_ino;
            set->several_names = S_ISREG(st->st_mode) && st->st_nlink > 1;
            attrs_.push_back(*set);
        }
        if (S_ISREG(st->st_mode) && st->st_blocks * 512 < st->st_size)
            sparse_ = true;
        Longest& longest = S_ISLNK(st->st_mode) ? longest_link_ : longest_file_;
        if (st->st_size > 0 && static_cast<std::uint64_t>(st->st_size) > longest.length)
            longest = {path, static_cast<std::uint64_t>(st->st_size)};
        files_.push_back(std::move(path));
        own_.push_back(*st);
        return look_of(*st);
    }
    const struct stat& st = probe.st;
    folders_.add(path, probe.seen && S_ISDIR(st.st_mode));
    if (!probe.seen)
        return {};
    if (!S_ISDIR(st.st_mode))
        ++others_;
    if (S_ISLNK(st.st_mode)) {
        const std::size_t slash = path.rfind('/');
        const std::size_t name = slash == std::string::npos ? path.size() : path.size() - slash - 1;
        links_.emplace_back(static_cast<std::uint32_t>(std::min<off_t>(st.st_size, 1 << 20)),
                            static_cast<std::uint32_t>(name));
        if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > longest_link_.length)
            longest_link_ = {path, static_cast<std::uint64_t>(st.st_size)};
    }
    if (probe.attrs)
        attrs_.push_back(*probe.attrs);
    return look_of(st);
}

Look StoreCopy::add(std::string path) {
    Probe looked = probe(path);
    return count(std::move(path), std::move(looked));
}

std::vector<Look> StoreCopy::add_all(const std::vector<std::string>& paths) {
    // The looks, a window of paths at a time, go side by side; the counting goes in the listed order.
    constexpr std::size_t kWindow = 4096, kShare = 128, kWidth = 4;
    std::vector<Look> looks;
    looks.reserve(paths.size());
    std::vector<Probe> probes;
    for (std::size_t from = 0; from < paths.size(); from += kWindow) {
        const std::size_t to = std::min(paths.size(), from + kWindow);
        probes.assign(to - from, Probe());
        const std::vector<std::exception_ptr> raised =
            base::side_by_side((to - from + kShare - 1) / kShare, kWidth, [&](std::size_t share) {
                for (std::size_t i = from + share * kShare; i < std::min(to, from + (share + 1) * kShare); ++i)
                    probes[i - from] = probe(paths[i]);
            });
        for (const std::exception_ptr& e : raised)
            if (e)
                std::rethrow_exception(e);
        for (std::size_t i = from; i < to; ++i)
            looks.push_back(count(paths[i], std::move(probes[i - from])));
    }
    return looks;
}

std::uint64_t StoreCopy::inodes(const base::fs::Allocation& store) const {
    std::uint64_t count = files_.size() + others_ + folders_.count() + kRecordInodes;
    const bool names_counted = store.kind == base::fs::FsKind::tmpfs || store.kind == base::fs::FsKind::other;
    if (!names_counted)
        count -= std::min(count, further_names_);
    if (store.kind == base::fs::FsKind::tmpfs) {
        // (tmpfs takes its inodes' room for extended attributes, 1024 bytes an inode)
        FileIds counted;
        for (const AttrSet& set : attrs_)
            if (set.tmpfs > 0 && (!set.several_names || counted.insert({set.dev, set.ino}).second))
                count += (set.tmpfs + 1023) / 1024;
    }
    return count;
}

std::uint64_t store_bytes(const std::string& path, const struct stat& st, const base::fs::Allocation& store) {
    // (a tmpfs of huge pages gives a file's data whole huge pages)
    const std::uint64_t unit = std::max(store.unit ? store.unit : 4096, store.huge_page);
    if (!S_ISREG(st.st_mode) || st.st_size <= 0)
        return 0;
    const auto length = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t whole = round_up(length, unit);
    Data data{whole, 1};
    if (static_cast<std::uint64_t>(st.st_blocks) * 512 < length) {
        // Sparse: rsync -S leaves a hole wherever the file reads zeros, so its data is all it writes.
        if (const std::optional<Data> sparse = data_bytes(path, length, unit))
            data = Data{std::min(sparse->bytes, whole), std::max<std::uint64_t>(sparse->runs, 1)};
    }
    const std::uint64_t more = extent_bytes(data.bytes, data.runs, store);
    return data.bytes > std::numeric_limits<std::uint64_t>::max() - more ? std::numeric_limits<std::uint64_t>::max()
                                                                         : data.bytes + more;
}

std::uint64_t store_bytes(const std::string& path, const struct stat& st, std::uint64_t unit) {
    base::fs::Allocation store;
    store.unit = store.block = unit ? unit : 4096;
    return store_bytes(path, st, store);
}

std::int64_t StoreCopy::kib(std::uint64_t unit, LargestFiles* largest, std::size_t count) const {
    base::fs::Allocation store;
    store.unit = store.block = unit ? unit : 4096;
    return kib(store, largest, count);
}

std::int64_t StoreCopy::kib(const base::fs::Allocation& store, LargestFiles* largest, std::size_t count) const {
    FileIds counted;
    unsigned __int128 bytes = 0;
    std::vector<std::pair<std::uint64_t, std::size_t>> top;  // (bytes, index), the smallest first
    for (std::size_t i = 0; i < files_.size(); ++i) {
        const struct stat& st = own_[i];
        if (S_ISLNK(st.st_mode)) {
            const std::size_t slash = files_[i].rfind('/');
            bytes += link_bytes(static_cast<std::uint64_t>(st.st_size),
                                slash == std::string::npos ? files_[i].size() : files_[i].size() - slash - 1, store);
            continue;
        }
        if (!counted.insert({st.st_dev, st.st_ino}).second)
            continue;
        const std::uint64_t one = store_bytes(files_[i], st, store);
        bytes += one;
        if (largest && count > 0 && (top.size() < count || one > top.front().first)) {
            const auto smaller = [](const auto& a, const auto& b) { return a.first > b.first; };
            if (top.size() == count) {
                std::pop_heap(top.begin(), top.end(), smaller);
                top.pop_back();
            }
            top.emplace_back(one, i);
            std::push_heap(top.begin(), top.end(), smaller);
        }
    }
    for (const auto& [length, name] : links_)
        bytes += link_bytes(length, name, store);
    FileIds attrs_counted;
    for (const AttrSet& set : attrs_)
        if (!set.several_names || attrs_counted.insert({set.dev, set.ino}).second)
            bytes += attrs_bytes(set, store);
    if (largest) {
        std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        largest->clear();
        for (const auto& [one, i] : top)
            largest->emplace_back(files_[i], static_cast<std::int64_t>((one + 1023) / 1024));
    }
    // (on huge pages the backup's own records, small as they are, take one each)
    bytes += static_cast<unsigned __int128>(kRecordInodes) * store.huge_page;
    // (what btrfs keeps in its metadata is counted in bytes: the whole in units)
    const unsigned __int128 unit = store.unit ? store.unit : 4096;
    bytes = (bytes + unit - 1) / unit * unit;
    const unsigned __int128 kib = (bytes + 1023) / 1024;
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    return kib > static_cast<unsigned __int128>(most) ? most : static_cast<std::int64_t>(kib);
}

std::optional<std::string> keep_xfs_writes_exact(int fd, const std::string& path) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0 || static_cast<unsigned long>(fs.f_type) != 0x58465342UL)
        return std::nullopt;
    struct fsxattr attr {};
    if (::ioctl(fd, FS_IOC_FSGETXATTR, &attr) == 0) {
        attr.fsx_xflags |= FS_XFLAG_EXTSZINHERIT;
        attr.fsx_extsize = static_cast<std::uint32_t>(fs.f_bsize);
        if (::ioctl(fd, FS_IOC_FSSETXATTR, &attr) == 0)
            return std::nullopt;
    }
    return path + ": " + std::strerror(errno);
}

}  // namespace vx::common
