#include "base/backup_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "base/fd.hpp"
#include "base/fs.hpp"
#include "base/interrupt.hpp"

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

// A path of an exclude= line: a backslash and the line ends as octal escapes, so that the line
// holds the path whole.
std::string escaped(std::string_view path) {
    std::string out;
    for (const char c : path) {
        if (c == '\\')
            out += "\\134";
        else if (c == '\n')
            out += "\\012";
        else if (c == '\r')
            out += "\\015";
        else
            out += c;
    }
    return out;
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

bool is_record_name(std::string_view name) {
    if (name.starts_with(kName))
        return name.size() == kName.size() || name[kName.size()] == '.';
    // The temporaries that earlier writers left: "." + kName + ".<pid>.<n>.tmp".
    return name.starts_with(".") && name.substr(1).starts_with(kName) && name.size() > kName.size() + 1 &&
           name[kName.size() + 1] == '.' && name.ends_with(".tmp");
}

bool holds_saved_entries(const std::string& store) {
    if (!fs::isdir(store))
        return false;
    for (const std::string& name : fs::listdir(store))
        if (!is_record_name(name))
            return true;
    return false;
}

std::string text(std::string_view tool, std::string_view source, const std::vector<Tree>& trees,
                 const std::vector<std::string>& excluded, std::string_view finished) {
    std::string out = fmt::format("{}\nfinished={}\ntool={}\nsource={}\n", kHeader, finished, tool, source);
    for (const Tree& tree : trees)
        out += fmt::format("tree={} {}\n", tree.path, tree.entries);
    // A folder outside every saved tree is nothing a restore writes: a restore refuses a record
    // that names one, as a record it can not use.
    for (const std::string& folder : excluded)
        if (std::any_of(trees.begin(), trees.end(),
                        [&](const Tree& tree) { return fs::is_within(fs::normpath(folder), fs::normpath(tree.path)); }))
            out += fmt::format("exclude={}\n", escaped(folder));
    return out;
}

void write(int store_fd, std::string_view store, std::string_view tool, std::string_view source,
           const std::vector<Tree>& trees, const std::vector<std::string>& excluded) {
    const std::string shown = path_in(store);
    if (::syncfs(store_fd) != 0)
        throw fs::OsError(errno, std::string(store));
    static std::atomic<unsigned> counter{0};
    std::string temp;
    Fd file;
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        temp = fmt::format("{}.{}.{}.tmp", kName, ::getpid(), counter++);
        file.reset(::openat(store_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid() && errno != EEXIST)
            throw fs::OsError(errno, shown);
    }
    if (!file.valid())
        throw fs::OsError(EEXIST, shown);
    const interrupt::Cleanup remove_on_interrupt([store_fd, temp] { ::unlinkat(store_fd, temp.c_str(), 0); });
    int err = fs::write_all(file.get(), text(tool, source, trees, excluded, utc_now()));
    if (err == 0 && (::fchmod(file.get(), 0600) != 0 || ::fsync(file.get()) != 0))
        err = errno;
    if (err == 0 && ::close(file.release()) != 0)
        err = errno;
    if (err == 0 && ::renameat(store_fd, temp.c_str(), store_fd, std::string(kName).c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlinkat(store_fd, temp.c_str(), 0);
        throw fs::OsError(err, shown);
    }
    // A record that may not have reached the disk is taken back: no record rather than one that a
    // power cut could lose or keep at random.
    if (::fsync(store_fd) != 0 && errno != EINVAL) {
        err = errno;
        ::unlinkat(store_fd, std::string(kName).c_str(), 0);
        throw fs::OsError(err, std::string(store));
    }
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

namespace {

// Whether the open file `fd` is a regular file whose first line is kHeader.
bool holds_header(const Fd& fd) {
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

}  // namespace

bool present(const std::string& store) {
    const std::string record = path_in(store);
    return holds_header(Fd(::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)));
}

bool present(int store_fd) {
    const std::string name(kName);
    return holds_header(Fd(::openat(store_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)));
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
