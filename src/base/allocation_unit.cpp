#include "base/allocation_unit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>

#include "base/fd.hpp"
#include "base/mount_points.hpp"

namespace vx::base::fs {

namespace {

constexpr unsigned long kExt4Magic = 0xEF53;  // ext2, ext3 and ext4 alike
constexpr std::uint32_t kBigalloc = 0x0200;   // s_feature_ro_compat
constexpr unsigned long kXfsMagic = 0x58465342;
constexpr unsigned long kBtrfsMagic = 0x9123683E;
constexpr unsigned long kTmpfsMagic = 0x01021994;

std::uint32_t le16(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8;
}
std::uint32_t be16(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) << 8 | static_cast<std::uint32_t>(at[1]);
}

std::uint32_t le32(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The kernel's name of the block device `dev` (DEVNAME of its uevent), "" when sysfs has none.
std::string device_name(dev_t dev) {
    std::ifstream uevent("/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)) + "/uevent");
    for (std::string line; std::getline(uevent, line);)
        if (line.starts_with("DEVNAME="))
            return line.substr(8);
    return {};
}

}  // namespace

std::uint64_t ext4_allocation_unit(const unsigned char* sb, std::size_t size) {
    if (size < 0x68 || (sb[0x38] | sb[0x39] << 8) != static_cast<int>(kExt4Magic))
        return 0;
    const std::uint32_t block_log = le32(sb + 0x18), cluster_log = le32(sb + 0x1C);
    const std::uint32_t log = (le32(sb + 0x64) & kBigalloc) ? cluster_log : block_log;
    return log > 30 ? 0 : std::uint64_t{1024} << log;
}

bool ext4_allocation(const unsigned char* sb, std::size_t size, Allocation& out) {
    const std::uint64_t unit = ext4_allocation_unit(sb, size);
    if (unit == 0 || size < 0x160)
        return false;
    out.kind = FsKind::ext4;
    out.unit = unit;
    const std::uint32_t block_log = le32(sb + 0x18);
    out.block = std::uint64_t{1024} << std::min<std::uint32_t>(block_log, 30);
    // (revision 0 has inodes of 128 bytes; the fields an inode adds beyond them take at least 32)
    out.inode_size = le32(sb + 0x4C) == 0 ? 128 : le16(sb + 0x58);
    const std::uint64_t extra = std::max<std::uint32_t>({32, le16(sb + 0x15C), le16(sb + 0x15E)});
    out.inode_attr_room = out.inode_size > 128 + extra ? out.inode_size - 128 - extra : 0;
    return true;
}

namespace {

// The `size` bytes at `offset` of the device `dev`; false when they cannot be read (its node
// missing, or this process may not read devices: a container's).
bool read_device(dev_t dev, unsigned char* bytes, std::size_t size, off_t offset) {
    const std::string name = device_name(dev);
    if (name.empty())
        return false;
    Fd device(::open(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    return device.valid() && ::fstat(device.get(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == dev &&
           ::pread(device.get(), bytes, size, offset) == static_cast<ssize_t>(size);
}

// What the ext4 superblock on the device `dev` says, 0 when it cannot be read.
std::uint64_t superblock_unit(dev_t dev) {
    unsigned char sb[1024];
    return read_device(dev, sb, sizeof sb, 1024) ? ext4_allocation_unit(sb, sizeof sb) : 0;
}

// The room that a file of `fragment` bytes (too long to live in its inode) takes in the folder
// `fd`, from an unnamed file that never shows in it (O_TMPFILE); 0 when none can be made there.
std::uint64_t probed_unit(int fd, std::uint64_t fragment) {
    Fd file(::openat(fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!file.valid() || fragment == 0 || fragment > (1u << 20))
        return 0;
    const std::string bytes(fragment, 'u');
    struct stat st {};
    if (::pwrite(file.get(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) ||
        ::fstat(file.get(), &st) != 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// The text of the sysfs file `path` ("" when it cannot be read).
std::string sysfs_text(const char* path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// Whether a file of one byte made in the folder `fd` (as probed_unit) takes more than a page of
// `page` bytes there: a tmpfs that gives it a huge page. Unknown (nullopt) when none can be made.
std::optional<bool> probed_huge(int fd, std::uint64_t page) {
    Fd file(::openat(fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    struct stat st {};
    if (!file.valid() || ::pwrite(file.get(), "u", 1, 0) != 1 || ::fstat(file.get(), &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_blocks) * 512 > page;
}

// The huge page of the tmpfs of the device `dev` that holds the open folder `fd`, by its mount's
// options and the kernel's setting.
std::uint64_t tmpfs_huge_page_of(int fd, dev_t dev, std::uint64_t page) {
    const std::string shmem = sysfs_text("/sys/kernel/mm/transparent_hugepage/shmem_enabled");
    std::uint64_t pmd = 0;
    try {
        pmd = std::stoull(sysfs_text("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size"));
    } catch (const std::exception&) {
    }
    const std::string device = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    try {
        for (const MountEntry& entry : mount_entries())
            if (entry.device == device)
                return tmpfs_huge_page(entry.options, shmem, pmd);
    } catch (const OsError&) {
    }
    // No mount of it shows here (below a chroot, the mount that holds the root does not): what a
    // file made there takes says it; where none can be made, its files may take huge pages.
    const std::optional<bool> huge = probed_huge(fd, page);
    return tmpfs_huge_page(!huge || *huge ? "huge=always" : "huge=never", shmem, pmd);
}

}  // namespace

std::uint64_t tmpfs_huge_page(std::string_view options, std::string_view shmem_enabled, std::uint64_t pmd_size) {
    const std::uint64_t page = pmd_size ? pmd_size : std::uint64_t{2} << 20;
    if (shmem_enabled.find("[deny]") != std::string_view::npos)
        return 0;
    if (shmem_enabled.find("[force]") != std::string_view::npos)
        return page;
    std::string_view huge = "never";
    while (!options.empty()) {
        const std::size_t comma = options.find(',');
        const std::string_view option = options.substr(0, comma);
        if (option.starts_with("huge="))
            huge = option.substr(5);
        options = comma == std::string_view::npos ? std::string_view() : options.substr(comma + 1);
    }
    // (within_size gives huge pages only within a file's length, advise only to a mapping that asks
    // for them: a copy's written files take their pages there)
    return huge == "always" ? page : 0;
}

std::uint64_t allocation_unit(int fd, const FsUsage& usage, const std::string& path) {
    struct statfs fs {};
    struct stat st {};
    if (::fstatfs(fd, &fs) != 0 || ::fstat(fd, &st) != 0)
        throw OsError(errno, path);
    if (static_cast<unsigned long>(fs.f_type) != kExt4Magic)
        return usage.fragment_size;
    std::uint64_t unit = superblock_unit(st.st_dev);
    if (unit == 0)
        unit = probed_unit(fd, usage.fragment_size);
    if (unit == 0)
        throw OsError(ENODEV, path +
                                  " (neither the superblock of its ext4 file system nor a file made there says "
                                  "its allocation unit)");
    return std::max(unit, usage.fragment_size);
}

Allocation allocation(int fd, const FsUsage& usage, const std::string& path) {
    struct statfs fs {};
    struct stat st {};
    if (::fstatfs(fd, &fs) != 0 || ::fstat(fd, &st) != 0)
        throw OsError(errno, path);
    Allocation out;
    out.unit = out.block = usage.fragment_size ? usage.fragment_size : 4096;
    const auto type = static_cast<unsigned long>(fs.f_type);
    if (type == kExt4Magic) {
        unsigned char sb[1024];
        if (read_device(st.st_dev, sb, sizeof sb, 1024) && ext4_allocation(sb, sizeof sb, out)) {
            out.unit = std::max(out.unit, usage.fragment_size);
            return out;
        }
        out.kind = FsKind::ext4;
        out.unit = allocation_unit(fd, usage, path);
    } else if (type == kXfsMagic) {
        out.kind = FsKind::xfs;
        unsigned char sb[512];
        out.inode_size = 256;
        if (read_device(st.st_dev, sb, sizeof sb, 0) && sb[0] == 'X' && sb[1] == 'F' && sb[2] == 'S' && sb[3] == 'B')
            out.inode_size = std::max<std::uint32_t>(256, be16(sb + 104));
    } else if (type == kBtrfsMagic) {
        out.kind = FsKind::btrfs;
    } else if (type == kTmpfsMagic) {
        out.kind = FsKind::tmpfs;
        out.huge_page = tmpfs_huge_page_of(fd, st.st_dev, out.unit);
    }
    return out;
}

}  // namespace vx::base::fs
