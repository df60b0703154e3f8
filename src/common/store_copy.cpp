#include "common/store_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <unordered_set>

#include "base/fd.hpp"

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

// The units that the data of the sparse file `path` (of `length` bytes) touches, in bytes; no
// value when its data cannot be told from its holes here.
std::optional<std::uint64_t> data_bytes(const std::string& path, std::uint64_t length, std::uint64_t unit) {
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid())
        return std::nullopt;
    std::uint64_t units = 0, last = std::numeric_limits<std::uint64_t>::max();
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
    return units > std::numeric_limits<std::uint64_t>::max() / unit ? std::numeric_limits<std::uint64_t>::max()
                                                                    : units * unit;
}

}  // namespace

void StoreCopy::add(std::string path) {
    if (const std::optional<struct stat> st = regular_file_own(path)) {
        folders_.add(path);
        files_.push_back(std::move(path));
        own_.push_back(*st);
        return;
    }
    struct stat st {};
    const bool seen = path.find('\0') == std::string::npos && ::lstat(path.c_str(), &st) == 0;
    folders_.add(path, seen && S_ISDIR(st.st_mode));
    if (seen && !S_ISDIR(st.st_mode))
        ++others_;
}

std::uint64_t StoreCopy::inodes() const {
    return files_.size() + others_ + folders_.count() + kRecordInodes;
}

std::uint64_t store_bytes(const std::string& path, const struct stat& st, std::uint64_t unit) {
    if (unit == 0)
        unit = 4096;
    const std::uint64_t blocks = round_up(static_cast<std::uint64_t>(st.st_blocks) * 512, unit);
    if (!S_ISREG(st.st_mode) || st.st_size <= 0)
        return blocks;
    const auto length = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t whole = round_up(length, unit);
    if (static_cast<std::uint64_t>(st.st_blocks) * 512 >= length)
        return std::max(whole, blocks);
    // Sparse: rsync -S leaves a hole wherever the file reads zeros, so its data is all it writes.
    if (const std::optional<std::uint64_t> data = data_bytes(path, length, unit))
        return std::max(std::min(*data, whole), blocks);
    return whole;
}

std::int64_t StoreCopy::kib(std::uint64_t unit, LargestFiles* largest, std::size_t count) const {
    FileIds counted;
    unsigned __int128 bytes = 0;
    std::vector<std::pair<std::uint64_t, std::size_t>> top;  // (bytes, index), the smallest first
    for (std::size_t i = 0; i < files_.size(); ++i) {
        const struct stat& st = own_[i];
        if (!counted.insert({st.st_dev, st.st_ino}).second)
            continue;
        const std::uint64_t one = store_bytes(files_[i], st, unit);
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
    if (largest) {
        std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        largest->clear();
        for (const auto& [one, i] : top)
            largest->emplace_back(files_[i], static_cast<std::int64_t>((one + 1023) / 1024));
    }
    const unsigned __int128 kib = (bytes + 1023) / 1024;
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    return kib > static_cast<unsigned __int128>(most) ? most : static_cast<std::int64_t>(kib);
}

}  // namespace vx::common
