#include "base/backup_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "base/fd.hpp"
#include "base/fs.hpp"

namespace vx::base::backup_record {

namespace {

std::string path_in(std::string_view store) {
    return fs::join(store, std::string(kName));
}

// Flushes the folder's own entries (its names) to disk; EINVAL (a file system that cannot) is fine.
void flush_folder(const std::string& folder) {
    const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        throw fs::OsError(errno, folder);
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        throw fs::OsError(errno, folder);
}

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

TreeCount::TreeCount(const std::vector<std::string>& folders, Within within) : within_(std::move(within)) {
    for (const std::string& folder : folders)
        trees_.push_back({folder, 0});
}

void TreeCount::add(const std::string& path) {
    bool inside = false;
    for (Tree& tree : trees_) {
        if (within_(path, tree.path)) {
            ++tree.entries;
            inside = true;
        }
    }
    if (!inside)
        ++outside_.entries;
}

std::vector<Tree> TreeCount::trees() const {
    std::vector<Tree> trees = trees_;
    if (outside_.entries > 0)
        trees.push_back(outside_);
    return trees;
}

std::string text(std::string_view tool, std::string_view source, const std::vector<Tree>& trees,
                 std::string_view finished) {
    std::string out = fmt::format("{}\nfinished={}\ntool={}\nsource={}\n", kHeader, finished, tool, source);
    for (const Tree& tree : trees)
        out += fmt::format("tree={} {}\n", tree.path, tree.entries);
    return out;
}

void write(const std::string& store, std::string_view tool, std::string_view source, const std::vector<Tree>& trees) {
    {
        const Fd fd(::open(store.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid())
            throw fs::OsError(errno, store);
        if (::syncfs(fd.get()) != 0)
            throw fs::OsError(errno, store);
    }
    fs::write_file_atomic(path_in(store), text(tool, source, trees, utc_now()), 0600, fs::Symlink::replace);
}

void remove(const std::string& store) {
    const std::string record = path_in(store);
    if (::unlink(record.c_str()) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            struct stat st {};
            if (::stat(store.c_str(), &st) != 0)
                return;  // no store yet: nothing can be restored from it
        } else {
            throw fs::OsError(errno, record);
        }
    }
    flush_folder(store);
}

bool present(const std::string& store) {
    const std::string record = path_in(store);
    const Fd fd(::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    char buf[kHeader.size() + 1];
    std::size_t got = 0;
    while (got < sizeof buf) {
        const ssize_t n = ::read(fd.get(), buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got == sizeof buf && std::string_view(buf, kHeader.size()) == kHeader && buf[kHeader.size()] == '\n';
}

std::optional<std::string> finished(const std::string& store) {
    if (!present(store))
        return std::nullopt;
    std::string text;
    try {
        text = fs::read_file(path_in(store));
    } catch (const fs::OsError&) {
        return std::nullopt;
    }
    constexpr std::string_view key = "\nfinished=";
    const std::size_t at = text.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    const std::size_t from = at + key.size();
    std::string time = text.substr(from, text.find('\n', from) - from);
    if (time.empty())
        return std::nullopt;
    return time;
}

std::optional<std::string> kept_backup_note(const std::string& store) {
    const std::optional<std::string> time = finished(store);
    if (!time)
        return std::nullopt;
    return fmt::format("the store {} still holds the whole backup of {}", store, *time);
}

std::string refusal(std::string_view store) {
    return fmt::format(
        "the store {} holds no whole backup: no backup finished there (its completion record {} is missing), "
        "so nothing was changed; run the backup again",
        store, kName);
}

}  // namespace vx::base::backup_record
