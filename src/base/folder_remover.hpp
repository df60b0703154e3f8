// Removal below a folder held open: every entry is reached through the descriptor of its own
// folder (openat/unlinkat), never by a path from the root, so a folder renamed, replaced or swapped
// for a link while it is emptied leads nowhere else. No link is followed (a link is removed as the
// link), and nothing on another mount than the held folder's own is entered or removed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::base::remover {

// A file as the kernel knows it: its device and inode.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};

// The names of the folder open at `dirfd` ("." and ".." aside), in the order the folder lists
// them. fs::OsError when it cannot be read.
std::vector<std::string> names(int dirfd);

// Opens `relative` (names joined by "/"; no "..", no leading "/") below the folder open at
// `dirfd`, every folder on the way with O_DIRECTORY|O_NOFOLLOW and the last name with
// `flags`|O_NOFOLLOW|O_CLOEXEC; -1 with errno set when a name is missing, is a link or cannot be
// opened. The caller closes the descriptor.
int open_below(int dirfd, std::string_view relative, int flags);

// The device and inode of `relative` below the folder at `dirfd`, its last name not followed
// either; nothing when it is absent or cannot be reached without following a link.
std::optional<FileId> id_below(int dirfd, std::string_view relative);

// Empties the folder open at `dirfd` depth first: files, links and the like by unlinkat, folders
// entered through openat(O_DIRECTORY|O_NOFOLLOW), checked to be the inode just listed, emptied and
// removed. A folder on another device or mount than `dirfd`'s (a mount point) is left whole and is
// a failure, as is an entry that changes while it is removed. A tree of any depth goes within the
// open-file limit: only the lowest folders of the way down stay open, and a folder above them is
// opened again through ".." of the one below, which must give the device and inode it had. `shown`
// is the folder's path for messages. Nothing when the folder is empty afterwards, else the first
// failure as "<path>: <reason>", a huge path shortened in its middle (what else could go has gone).
// With `keep_lost_found` a folder lost+found right below the held one (its file system's own, which
// e2fsck wants where it is) is emptied and stays. A regular file `kept` (names joined by "/"
// below the folder) stays too, with the folders on its way: a mark that must outlast every other
// entry whatever cuts the emptying. A large tree's folders are removed four at a time first, and
// what they leave one by one after, which names the first failure as one walk in order does.
std::optional<std::string> empty_folder(int dirfd, const std::string& shown, bool keep_lost_found = false,
                                        std::string_view kept = {});

// The first entry that empty_folder(dirfd) could not remove, found without changing anything: the
// held folder itself or an entry below it on its device and mount that is immutable or append-only
// (chattr +i, +a: no one, root included, removes it or what such a folder holds), as "<path>
// (immutable)" or "<path> (append-only)", or a folder below that cannot be read, as "<path>:
// <reason>"; nothing when every entry can go. A large tree is looked through four folders at a
// time; when that finds anything, one walk in order looks again and names what it finds first.
std::optional<std::string> unremovable_entry(int dirfd, const std::string& shown);

// What empty_folder(dirfd) would free on the folder's own file system, measured without changing
// anything: the blocks of every entry below the folder on its device and mount (another mount is
// neither entered nor counted: the emptying leaves it), each inode once, and a file with several
// names only when every one of its names lies below the folder (a name elsewhere keeps it). The
// folder's own blocks stay and do not count, nor do those of a lost+found at its top (the store's
// emptying keeps it: HeldFolder::empty). A regular file counts only the blocks that its map of
// extents (base/file_extents.hpp) shows its own, each extent in whole allocation units (an ext4
// cluster goes whole with its file), at most its st_blocks, and nothing when any of them is
// compressed or encoded; blocks that a reflinked copy or a snapshot shares stay when it goes. On
// tmpfs and ramfs, which keep no such map, its pages are its own; on btrfs only data extents count
// (folders, links and inline data lie in its metadata). A large tree is counted four folders at a
// time; a reason that anything cannot be read or measured comes from one walk in order.
struct Freed {
    std::int64_t kib = 0;      // bytes / 1024, rounded down
    std::uint64_t inodes = 0;  // the inodes freed: each entry once, as kib counts it
    // The first folder that could not be read, as "<path>: <reason>"; kib then counts the rest.
    std::optional<std::string> failure;
    // Why what the emptying frees cannot be known (a file system without extent maps, a map that
    // could not be read), as "<reason>"; kib and inodes are then 0: nothing is counted on.
    std::optional<std::string> unmeasured;
};
Freed emptying_frees(int dirfd, const std::string& shown);

// Removes `relative` (as for open_below) below the folder at `dirfd` whole, with the rules of
// empty_folder; an absent entry is no failure. `shown` is the held folder's path for messages.
std::optional<std::string> remove_below(int dirfd, std::string_view relative, const std::string& shown);

// Removes the one entry `relative` below the folder at `dirfd`: a file or link, or a folder only
// when it is empty (a folder that holds anything stays, and is no failure); an absent entry is no
// failure either.
std::optional<std::string> remove_one_below(int dirfd, std::string_view relative, const std::string& shown);

}  // namespace vx::base::remover
