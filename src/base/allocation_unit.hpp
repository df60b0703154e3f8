// The unit in which a file system gives a file room: a file of one byte takes one, and every file
// and folder takes whole ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/fs.hpp"

namespace vx::base::fs {

// The allocation unit of the file system that holds the open folder `fd`, in bytes. On ext4 (and
// ext2, ext3) the cluster of a file system made with bigalloc, its block otherwise, as its
// superblock on the device says; where that device cannot be read (its node missing, or devices
// closed to this process), the blocks that an unnamed file of one fragment takes there
// (O_TMPFILE, gone when closed: nothing shows in the folder). On any other file system `usage`'s
// fragment size (statvfs of that folder). Throws OsError naming `path` when an ext4 file system's
// unit can be read neither way: the room cannot be counted then.
std::uint64_t allocation_unit(int fd, const FsUsage& usage, const std::string& path);

// How a file system spends its room beyond the units of its files' data: its kind, and what its
// superblock says of its inodes.
enum class FsKind { ext4, xfs, btrfs, tmpfs, other };
struct Allocation {
    FsKind kind = FsKind::other;
    std::uint64_t unit = 4096;   // allocation_unit
    std::uint64_t block = 4096;  // the block (on ext4 with bigalloc, the block inside a cluster)
    // The bytes of an inode (ext4, XFS; 0 unknown) and, on ext4, those it keeps for extended
    // attributes beyond its fixed fields (0: unknown, or none).
    std::uint64_t inode_size = 0;
    std::uint64_t inode_attr_room = 0;
    // The huge page in which a tmpfs mounted to take them gives every regular file of data its
    // room (0: none; the file's data is in `unit`).
    std::uint64_t huge_page = 0;
};

// The huge page of a tmpfs mounted with the options `options` (the mount table's, "rw,size=...")
// where the kernel's setting for tmpfs is `shmem_enabled` (its sysfs text, the chosen one in
// brackets) and its huge page `pmd_size` (0: 2 MiB): a mount of huge=always, or any tmpfs where
// the kernel forces them; 0 where the kernel denies them, for huge=never, within_size and advise
// (whose written files take huge pages only within their length, or none), and where the mount
// names none.
std::uint64_t tmpfs_huge_page(std::string_view options, std::string_view shmem_enabled, std::uint64_t pmd_size);

// The allocation of the file system that holds the open folder `fd`: allocation_unit, with its kind
// (fstatfs), and from the superblock on its device (ext4, XFS) its block and inodes; where that
// device cannot be read, the figures that err on the side of room (an ext4 inode keeping no
// attributes, an XFS inode of 256 bytes); on tmpfs its huge page from the mount table's options
// for its mount (tmpfs_huge_page); where the table shows no mount of it, from what a file of one
// byte made there takes, and one when none can be made. Throws as allocation_unit.
Allocation allocation(int fd, const FsUsage& usage, const std::string& path);

// The ext4 superblock `sb` (1024 bytes) into `out` (its unit, block and inodes); false when it is
// no ext4 superblock.
bool ext4_allocation(const unsigned char* sb, std::size_t size, Allocation& out);

// The allocation unit that the ext4 superblock `sb` (the 1024 bytes at offset 1024 of the device)
// gives: the cluster with bigalloc, else the block; 0 when it is no ext4 superblock.
std::uint64_t ext4_allocation_unit(const unsigned char* sb, std::size_t size);

}  // namespace vx::base::fs
