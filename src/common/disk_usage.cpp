/*
 * Measures files from their inodes and estimates the folders a copy needs. du_k_sizes() sizes one
 * window of paths and gives up on input it cannot answer for; once_per_file_kib() then sums such
 * sizes over the whole list, counting by device and inode. FoldersMade gathers entry bytes per
 * folder through add() and turns them into KiB only in kib(), so the block size can be chosen
 * last.
 */
#include "common/disk_usage.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_set>

namespace vx::common {

namespace {

// st_blocks counts 512-byte units whatever the file system's block size: 8 units give 4 KiB, 1
// unit rounds up to 1 KiB, and 0 stays 0.
std::int64_t blocks_kib(const struct stat& st) {
    return (static_cast<std::int64_t>(st.st_blocks) * 512 + 1023) / 1024;
}

}  // namespace

std::int64_t add_kib(std::int64_t a, std::int64_t b) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    // Compares before adding, because a signed overflow would be undefined; this relies on b not
    // being negative.
    return a > most - b ? most : a + b;
}

std::optional<struct stat> regular_file_own(const std::string& path) {
    struct stat st {};
    // c_str() would end at an embedded NUL and name a different file, so such a path is refused
    // first.
    if (path.find('\0') != std::string::npos || ::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    struct stat target {};
    // For a link the target only decides whether the path qualifies; the result is still the
    // link's own stat, which is what du measures.
    if (S_ISLNK(st.st_mode) ? ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode) : S_ISREG(st.st_mode))
        return st;
    return std::nullopt;
}

std::optional<std::vector<std::pair<std::string, std::int64_t>>> du_k_sizes(const std::vector<std::string>& paths,
                                                                            std::size_t from, std::size_t to,
                                                                            const std::vector<struct stat>* own) {
    std::vector<std::pair<std::string, std::int64_t>> sizes;
    std::set<std::pair<dev_t, ino_t>> linked;
    // The views point into `paths`, which outlives the set.
    std::unordered_set<std::string_view> given;
    for (std::size_t i = from; i < std::min(to, paths.size()); ++i) {
        const std::string& path = paths[i];
        if (path.empty() || !std::all_of(path.begin(), path.end(), [](char c) { return c >= 0x20 && c < 0x7f; }) ||
            !given.insert(path).second)
            return std::nullopt;
        struct stat st {};
        if (own)
            st = (*own)[i];
        else if (::lstat(path.c_str(), &st) != 0)
            return std::nullopt;
        // du would descend into a folder and print more than one inode's blocks can tell.
        if (S_ISDIR(st.st_mode))
            return std::nullopt;
        // du skips a file with several names once one of them was counted.
        if (st.st_nlink > 1 && !linked.insert({st.st_dev, st.st_ino}).second)
            continue;
        sizes.emplace_back(path, blocks_kib(st));
    }
    return sizes;
}

std::int64_t once_per_file_kib(const std::vector<std::string>& paths,
                               const std::function<std::optional<std::int64_t>(const std::string&)>& size_of,
                               const std::vector<struct stat>* own) {
    std::unordered_set<std::pair<dev_t, ino_t>, FileIdHash> counted;
    std::unordered_set<std::string_view> unread;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::optional<std::int64_t> size = size_of(paths[i]);
        // Skipped before its inode is recorded, so a later name of the same file that does have a
        // size still counts.
        if (!size)
            continue;
        struct stat st {};
        if (own) {
            st = (*own)[i];
        } else if (::lstat(paths[i].c_str(), &st) != 0) {
            // Without an inode the path text is the only identity left, so only an exact repeat is
            // dropped.
            if (unread.insert(paths[i]).second)
                total = add_kib(total, *size);
            continue;
        }
        if (counted.insert({st.st_dev, st.st_ino}).second)
            total = add_kib(total, *size);
    }
    return total;
}

namespace {

// The bytes a new folder starts with, before any listed entry.
constexpr std::uint64_t kDotEntries = 24;

std::string_view without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

}  // namespace

void FoldersMade::add(std::string_view path, bool folder) {
    path = without_trailing_slashes(path);
    // Drops relative paths, the empty path and "/" itself.
    if (path.size() < 2 || path.front() != '/')
        return;
    if (folder && !bytes_.try_emplace(std::string(path), kDotEntries).second)
        return;  // made already, with its entry above it
    place(path);
}

void FoldersMade::place(std::string_view path) {
    for (;;) {
        const std::size_t slash = path.rfind('/');
        const std::string_view parent = path.substr(0, slash);
        if (parent.empty())
            return;
        const auto [at, made] = bytes_.try_emplace(std::string(parent), kDotEntries);
        // For "/a/bc" the name has 2 bytes, rounded up to 4, so "/a" grows by 8 + 4 = 12.
        at->second += 8 + (path.size() - slash - 1 + 3) / 4 * 4;
        // A folder already in the map had its own entry placed when it was added, so going further
        // up would count that entry twice.
        if (!made)
            return;
        path = parent;
    }
}

std::int64_t FoldersMade::kib(std::uint64_t block_size) const {
    if (block_size == 0)
        block_size = 4096;
    // 128 bits keep the product with block_size from wrapping before the result is capped.
    unsigned __int128 blocks = 0;
    for (const auto& [folder, bytes] : bytes_) {
        // With 4096-byte blocks, 24 bytes take 1 block, while 4097 bytes take 2 and an index
        // block, 3 in all.
        const std::uint64_t own = std::max<std::uint64_t>(1, (bytes + block_size - 1) / block_size);
        blocks += own > 1 ? own + 1 : own;
    }
    const unsigned __int128 kib = (blocks * block_size + 1023) / 1024;
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    return kib > static_cast<unsigned __int128>(most) ? most : static_cast<std::int64_t>(kib);
}

}  // namespace vx::common
