#include "base/backup_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/completion_file.hpp"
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
    completion_file::write(store_fd, store, kName,
                           text(tool, source, trees, excluded, clock::utc_now(completion_file::kTimeFormat)));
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
    return completion_file::has_header(path_in(store), kHeader);
}

bool present(int store_fd) {
    return completion_file::has_header_at(store_fd, kName, kHeader);
}

std::optional<std::string> finished(const std::string& store) {
    return completion_file::field(path_in(store), kHeader, "finished");
}

namespace {

// What a store whose record names `source` holds: the second root of a double-region upgrade is a
// copy of the host's /usr, /etc and /var alone.
std::string held_copy(const std::string& store, const std::optional<std::string>& source,
                      const std::optional<std::string>& time) {
    if (source == std::string_view(kSecondRootSource))
        return fmt::format(
            "the store {} still holds the second root that backup --double_region filled{}{} (the "
            "host's /usr, /etc and /var, not yet upgraded; no backup of the whole host)",
            store, time ? " at " : "", time.value_or(""));
    if (time)
        return fmt::format("the store {} still holds the whole backup of {}", store, *time);
    return fmt::format("the store {} still holds a whole backup", store);
}

}  // namespace

std::optional<std::string> kept_backup_note(const std::string& store) {
    const std::optional<std::string> time = finished(store);
    if (!time)
        return std::nullopt;
    return held_copy(store, completion_file::field(path_in(store), kHeader, "source"), time);
}

std::string state(const std::string& store) {
    if (!present(store))
        return fmt::format("the store {} holds no whole backup (its completion record {} is missing)", store, kName);
    return held_copy(store, completion_file::field(path_in(store), kHeader, "source"), finished(store));
}

std::string refusal(std::string_view store) {
    return fmt::format(
        "the store {} holds no whole backup: no backup finished there (its completion record {} is missing), "
        "so nothing was changed; run the backup again",
        store, kName);
}

}  // namespace vx::base::backup_record
