#include "common/disk_usage.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <unordered_set>

namespace vx::common {

std::optional<std::vector<std::pair<std::string, std::int64_t>>> du_k_sizes(const std::vector<std::string>& paths,
                                                                            std::size_t from, std::size_t to) {
    std::vector<std::pair<std::string, std::int64_t>> sizes;
    std::set<std::pair<dev_t, ino_t>> linked;
    std::unordered_set<std::string_view> given;
    for (std::size_t i = from; i < std::min(to, paths.size()); ++i) {
        const std::string& path = paths[i];
        if (path.empty() || !std::all_of(path.begin(), path.end(), [](char c) { return c >= 0x20 && c < 0x7f; }) ||
            !given.insert(path).second)
            return std::nullopt;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            return std::nullopt;
        // du skips a file with several names once one of them was counted.
        if (st.st_nlink > 1 && !linked.insert({st.st_dev, st.st_ino}).second)
            continue;
        sizes.emplace_back(path, (static_cast<std::int64_t>(st.st_blocks) * 512 + 1023) / 1024);
    }
    return sizes;
}

}  // namespace vx::common
