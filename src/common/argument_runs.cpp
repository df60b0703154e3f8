#include "common/argument_runs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>
#include <unordered_map>

namespace vx::common {

namespace {

std::size_t cost(const std::string& item) {
    // The text, its end and the pointer to it.
    return item.size() + 1 + sizeof(char*);
}

// The system's limit for arguments and environment together: a quarter of the stack limit, as
// sysconf tells, but never more than the 6 MiB that Linux allows whatever the stack limit.
std::size_t system_limit() {
    const long limit = ::sysconf(_SC_ARG_MAX);
    return std::min<std::size_t>(limit > 0 ? static_cast<std::size_t>(limit) : 128 * 1024, 6 * 1024 * 1024);
}

// What one start may take for its arguments beside the caller's environment.
std::size_t start_limit() {
    const std::size_t bytes = system_limit();
    std::size_t env = sizeof(char*);
    for (char** e = ::environ; e != nullptr && *e != nullptr; ++e)
        env += std::char_traits<char>::length(*e) + 1 + sizeof(char*);
    // A margin for the program's name and what the system puts beside the arguments.
    env += 4096;
    return bytes > env ? bytes - env : 0;
}

}  // namespace

bool rsync_names_alike(const std::string& path) {
    return path.size() > 1 && path.front() == '/' && path.back() != '/' &&
           path.find_first_of("\n\r") == std::string::npos && path.find("//") == std::string::npos &&
           path.find("/./") == std::string::npos && path.find("/../") == std::string::npos && !path.ends_with("/.") &&
           !path.ends_with("/..");
}

std::vector<base::process::Argv> argument_runs(const base::process::Argv& head, const std::vector<std::string>& paths,
                                               const base::process::Argv& tail, std::size_t max_bytes,
                                               const RunKey& key) {
    if (paths.empty() || !std::all_of(paths.begin(), paths.end(), rsync_names_alike))
        return {};
    if (max_bytes == 0)
        max_bytes = default_run_bytes();
    std::vector<std::vector<std::size_t>> members;
    std::vector<std::size_t> bytes;
    std::unordered_map<std::uint64_t, std::size_t> run_of;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::uint64_t k = key ? key(paths[i]) : 0;
        std::size_t run = members.size();
        if (const auto found = k != 0 ? run_of.find(k) : run_of.end(); found != run_of.end()) {
            run = found->second;
        } else if (members.empty() || (bytes.back() + cost(paths[i]) > max_bytes && bytes.back() > 0)) {
            members.emplace_back();
            bytes.push_back(0);
            run = members.size() - 1;
        } else {
            run = members.size() - 1;
        }
        if (k != 0)
            run_of.emplace(k, run);
        members[run].push_back(i);
        bytes[run] += cost(paths[i]);
    }
    std::size_t fixed = 0;
    for (const std::string& item : head)
        fixed += cost(item);
    for (const std::string& item : tail)
        fixed += cost(item);
    const std::size_t limit = start_limit();
    std::vector<base::process::Argv> runs;
    for (std::size_t r = 0; r < members.size(); ++r) {
        if (fixed + bytes[r] > limit)
            return {};
        base::process::Argv argv = head;
        argv.reserve(head.size() + members[r].size() + tail.size());
        for (const std::size_t i : members[r])
            argv.push_back(paths[i]);
        argv.insert(argv.end(), tail.begin(), tail.end());
        runs.push_back(std::move(argv));
    }
    return runs;
}

std::size_t default_run_bytes() {
    return system_limit() / 2;
}

std::size_t shared_run_bytes(const std::vector<std::string>& paths) {
    const std::size_t parts = std::min(kRunsAtOnce, paths.size() / kPathsPerRun);
    if (parts < 2)
        return default_run_bytes();
    // A run closes only when its next path would not fit: with room for the longest path beyond
    // an even share, no more than `parts` runs come out.
    std::size_t bytes = 0, longest = 0;
    for (const std::string& path : paths) {
        bytes += cost(path);
        longest = std::max(longest, cost(path));
    }
    return std::min(default_run_bytes(), (bytes + parts - 1) / parts + longest);
}

std::size_t runs_at_once() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kRunsAtOnce);
}

std::unordered_map<std::size_t, std::vector<std::size_t>> later_names(const std::vector<std::string>& paths,
                                                                      const RunKey& key) {
    std::unordered_map<std::size_t, std::vector<std::size_t>> later;
    std::unordered_map<std::uint64_t, std::size_t> first;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::uint64_t k = key(paths[i]);
        if (k == 0)
            continue;
        if (const auto [at, fresh] = first.emplace(k, i); !fresh)
            later[at->second].push_back(i);
    }
    return later;
}

std::optional<std::string> uncarried_path_line(const std::string& path) {
    if (path.size() < PATH_MAX)
        return std::nullopt;
    return "cannot back up " + path + ": its path is " + std::to_string(path.size()) +
           " bytes long, and a path that rsync can save has at most " + std::to_string(PATH_MAX - 1) +
           ": shorten it or leave its folder out";
}

std::size_t vanished_paths(std::span<const std::string> paths) {
    std::size_t gone = 0;
    for (const std::string& path : paths) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
            ++gone;
    }
    return gone;
}

std::uint64_t hard_link_key(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || st.st_nlink < 2)
        return 0;
    // The inode in the low bits, the device mixed over it: equal keys for one file.
    const std::uint64_t key = static_cast<std::uint64_t>(st.st_ino) ^ (static_cast<std::uint64_t>(st.st_dev) << 40) ^
                              (static_cast<std::uint64_t>(st.st_dev) >> 24);
    return key == 0 ? 1 : key;
}

}  // namespace vx::common
