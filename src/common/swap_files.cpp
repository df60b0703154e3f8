#include "common/swap_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/below_root.hpp"
#include "base/fd.hpp"
#include "base/folder_remover.hpp"
#include "base/fs.hpp"
#include "base/path_escape.hpp"

namespace vx::common {

namespace {

// An escaped field of the table (\040 a blank) as a path; the field as it is where it is no such.
std::string field_path(const std::string& field) {
    return base::unescape_path_field(field).value_or(field);
}

// The holes of the open file `fd` of `length` bytes filled with zeros; 0 or an errno.
int fill_holes(int fd, off_t length) {
    static const std::string zeros(1 << 20, '\0');
    off_t at = 0;
    while (at < length) {
        const off_t hole = ::lseek(fd, at, SEEK_HOLE);
        if (hole < 0)
            return errno;
        if (hole >= length)
            break;
        off_t end = ::lseek(fd, hole, SEEK_DATA);
        if (end < 0) {
            if (errno != ENXIO)
                return errno;
            end = length;
        }
        for (off_t from = hole; from < end;) {
            const auto size = static_cast<std::size_t>(std::min<off_t>(end - from, static_cast<off_t>(zeros.size())));
            const ssize_t written = ::pwrite(fd, zeros.data(), size, from);
            if (written <= 0)
                return written < 0 ? errno : EIO;
            from += written;
        }
        at = end;
    }
    return ::fdatasync(fd) == 0 ? 0 : errno;
}

// `path` of the fstab below `root` with every link on its way followed inside `root` (an absolute
// target read below it, ".." never above it), as the host's own boot finds the file: the path of
// the file itself, which is what the backup saves there. The path as named when the links loop.
std::string resolved_below(const std::string& root, const std::string& path) {
    const std::string top = root.empty() ? std::string("/") : root;
    try {
        const std::string resolved = base::fs::resolve_below(top, path);
        if (top == "/")
            return resolved;
        const std::string prefix = top.ends_with('/') ? top.substr(0, top.size() - 1) : top;
        if (resolved.starts_with(prefix + "/"))
            return resolved.substr(prefix.size());
    } catch (const base::fs::OsError&) {
    }
    return path;
}

// Whether the file at `path` below `root` is a regular file with holes.
bool sparse_below(const std::string& root, const std::string& path) {
    struct stat st {};
    const std::string at = root.empty() || root == "/" ? path : root + path;
    return ::lstat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<off_t>(st.st_blocks) * 512 < st.st_size;
}

// Whether a name on the way to `relative` below the folder `dirfd`, or the last, is a link.
bool through_link(int dirfd, const std::string& relative) {
    for (std::size_t end = relative.find('/');; end = relative.find('/', end + 1)) {
        struct stat st {};
        if (::fstatat(dirfd, relative.substr(0, end).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (S_ISLNK(st.st_mode))
            return true;
        if (end == std::string::npos || !S_ISDIR(st.st_mode))
            return false;
    }
}

}  // namespace

std::vector<std::string> host_swap_files(const std::string& fstab, const std::string& proc_swaps,
                                         const std::string& root) {
    std::vector<std::string> files;
    const auto add = [&](std::string path) {
        if (path.size() > 1 && path.front() == '/' && !path.starts_with("/dev/") &&
            std::find(files.begin(), files.end(), path) == files.end())
            files.push_back(std::move(path));
    };
    std::ifstream swaps(proc_swaps);
    std::string line;
    for (bool header = true; std::getline(swaps, line); header = false) {
        std::istringstream fields(line);
        std::string name, type;
        if (!header && fields >> name >> type && type == "file")
            add(field_path(name));
    }
    std::ifstream table(fstab);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string spec, point, type;
        if (!(fields >> spec >> point >> type) || spec.starts_with("#") || type != "swap" ||
            !field_path(spec).starts_with("/") || field_path(spec).starts_with("/dev/"))
            continue;
        const std::string path = resolved_below(root, field_path(spec));
        if (!sparse_below(root, path))
            add(path);
    }
    return files;
}

std::vector<std::string> fill_swap_copies(int store_fd, const std::vector<std::string>& files) {
    std::vector<std::string> failed;
    for (const std::string& file : files) {
        const auto name = file.find_first_not_of('/');
        if (name == std::string::npos)
            continue;
        base::Fd fd(base::remover::open_below(store_fd, file.substr(name), O_RDWR | O_NONBLOCK | O_NOCTTY));
        struct stat st {};
        // Absent is a file the backup did not save; any other failure leaves a copy unfilled.
        if (!fd.valid()) {
            const int err = errno;
            if (err != ENOENT)
                failed.push_back(file + ": " +
                                 ((err == ELOOP || err == ENOTDIR) && through_link(store_fd, file.substr(name))
                                      ? std::string("its copy lies through a link in the store")
                                      : std::string(std::strerror(err))));
            continue;
        }
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<off_t>(st.st_blocks) * 512 >= st.st_size)
            continue;
        const int err = fill_holes(fd.get(), st.st_size);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (err != 0 || ::futimens(fd.get(), times) != 0)
            failed.push_back(file + ": " + std::strerror(err != 0 ? err : errno));
    }
    return failed;
}

}  // namespace vx::common
