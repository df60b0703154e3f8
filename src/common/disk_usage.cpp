#include "common/disk_usage.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_set>

namespace vx::common {

namespace {

std::int64_t blocks_kib(const struct stat& st) {
    return (static_cast<std::int64_t>(st.st_blocks) * 512 + 1023) / 1024;
}

// The KiB the copy writes for `st` beyond its blocks.
std::int64_t beyond_blocks_kib(const struct stat& st) {
    if (!S_ISREG(st.st_mode) || st.st_size <= 0)
        return 0;
    const std::int64_t length = static_cast<std::int64_t>(st.st_size) / 1024 + (st.st_size % 1024 != 0);
    return std::max<std::int64_t>(0, length - blocks_kib(st));
}

}  // namespace

std::int64_t add_kib(std::int64_t a, std::int64_t b) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    return a > most - b ? most : a + b;
}

std::optional<struct stat> regular_file_own(const std::string& path) {
    struct stat st {};
    if (path.find('\0') != std::string::npos || ::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    struct stat target {};
    if (S_ISLNK(st.st_mode) ? ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode) : S_ISREG(st.st_mode))
        return st;
    return std::nullopt;
}

std::optional<std::vector<std::pair<std::string, std::int64_t>>> du_k_sizes(const std::vector<std::string>& paths,
                                                                            std::size_t from, std::size_t to,
                                                                            std::int64_t* unwritten,
                                                                            const std::vector<struct stat>* own) {
    std::vector<std::pair<std::string, std::int64_t>> sizes;
    std::set<std::pair<dev_t, ino_t>> linked;
    std::unordered_set<std::string_view> given;
    std::int64_t beyond = 0;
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
        if (S_ISDIR(st.st_mode))
            return std::nullopt;
        // du skips a file with several names once one of them was counted.
        if (st.st_nlink > 1 && !linked.insert({st.st_dev, st.st_ino}).second)
            continue;
        sizes.emplace_back(path, blocks_kib(st));
        beyond = add_kib(beyond, beyond_blocks_kib(st));
    }
    if (unwritten)
        *unwritten = add_kib(*unwritten, beyond);
    return sizes;
}

std::int64_t unwritten_kib(const std::vector<std::string>& paths, std::size_t from, std::size_t to) {
    std::set<std::pair<dev_t, ino_t>> counted;
    std::int64_t beyond = 0;
    for (std::size_t i = from; i < std::min(to, paths.size()); ++i) {
        struct stat st {};
        if (::lstat(paths[i].c_str(), &st) != 0 || !counted.insert({st.st_dev, st.st_ino}).second)
            continue;
        beyond = add_kib(beyond, beyond_blocks_kib(st));
    }
    return beyond;
}

}  // namespace vx::common
