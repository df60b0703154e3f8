#include "uplift_probe/download/file_digests.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "base/fd.hpp"
#include "common/sha256.hpp"

namespace vx::probe::download {

namespace {

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_file(const FileDigests::Entry& e, const struct stat& st) {
    return e.dev == st.st_dev && e.ino == st.st_ino && e.size == st.st_size && same_time(e.mtime, st.st_mtim) &&
           same_time(e.ctime, st.st_ctim);
}

FileDigests::Entry entry_of(const struct stat& st) {
    FileDigests::Entry e;
    e.dev = st.st_dev;
    e.ino = st.st_ino;
    e.size = st.st_size;
    e.mtime = st.st_mtim;
    e.ctime = st.st_ctim;
    return e;
}

// The digest of the regular file open on `fd`; "" when it cannot be read.
std::string sha256_of_fd(int fd, const std::string& path) {
    try {
        return common::sha256_hex_of_fd(fd, path);
    } catch (const std::exception&) {
        return {};
    }
}

using vx::base::Fd;

// The digest with the identity and times the file had while it was read; no
// value when the file is no regular file, cannot be read or changed meanwhile.
std::optional<FileDigests::Entry> hash_entry(const std::string& path) {
    const Fd f{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat before {};
    if (f.get() < 0 || ::fstat(f.get(), &before) != 0 || !S_ISREG(before.st_mode))
        return std::nullopt;
    FileDigests::Entry e = entry_of(before);
    e.sha256 = sha256_of_fd(f.get(), path);
    struct stat after {};
    if (e.sha256.empty() || ::fstat(f.get(), &after) != 0 || !same_file(e, after))
        return std::nullopt;
    return e;
}

// `work(i)` for every i below `count`, on up to eight threads.
template <class Work>
void in_parallel(std::size_t count, const Work& work) {
    std::atomic<std::size_t> next{0};
    const auto run = [&]() noexcept {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                work(i);
            } catch (...) {
                // the slot keeps its empty value: it never verifies
            }
        }
    };
    const std::size_t workers =
        std::min<std::size_t>({8, std::max(1u, std::thread::hardware_concurrency()), count / 32 + 1});
    std::vector<std::thread> helpers;
    try {
        for (std::size_t k = 1; k < workers; ++k)
            helpers.emplace_back(run);
    } catch (const std::system_error&) {
        // fewer helpers: this thread does the rest
    }
    run();
    for (std::thread& helper : helpers)
        helper.join();
}

}  // namespace

std::string sha256_of_file(const std::string& path) {
    const Fd f{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat st {};
    if (f.get() < 0 || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return sha256_of_fd(f.get(), path);
}

FileDigests::~FileDigests() {
    if (pending_.valid())
        pending_.wait();
}

void FileDigests::settle() {
    if (!pending_.valid())
        return;
    for (auto& [path, entry] : pending_.get())
        known_[path] = std::move(entry);
}

void FileDigests::prefetch(std::vector<std::string> paths) {
    settle();
    for (const std::string& path : paths)
        known_.erase(path);
    // Without a thread to spare the files are hashed when they are asked for.
    try {
        pending_ = std::async(std::launch::async, [paths = std::move(paths)] {
            std::vector<std::optional<Entry>> found(paths.size());
            in_parallel(paths.size(), [&](std::size_t i) { found[i] = hash_entry(paths[i]); });
            std::vector<std::pair<std::string, Entry>> out;
            for (std::size_t i = 0; i < paths.size(); ++i) {
                if (found[i])
                    out.emplace_back(paths[i], std::move(*found[i]));
            }
            return out;
        });
    } catch (const std::system_error&) {
    }
}

std::vector<std::string> FileDigests::get(const std::vector<std::string>& paths) {
    settle();
    std::vector<std::string> out(paths.size());
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto it = known_.find(paths[i]);
        struct stat st {};
        if (it != known_.end() && ::lstat(paths[i].c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            same_file(it->second, st))
            out[i] = it->second.sha256;
        else
            missing.push_back(i);
    }
    in_parallel(missing.size(), [&](std::size_t k) { out[missing[k]] = sha256_of_file(paths[missing[k]]); });
    return out;
}

void FileDigests::forget(const std::string& path) {
    settle();
    known_.erase(path);
}

}  // namespace vx::probe::download
