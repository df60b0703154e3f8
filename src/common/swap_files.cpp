#include "common/swap_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/fd.hpp"
#include "base/folder_remover.hpp"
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

// Whether the file at `path` below `root` is a regular file with holes.
bool sparse_below(const std::string& root, const std::string& path) {
    struct stat st {};
    const std::string at = root.empty() || root == "/" ? path : root + path;
    return ::lstat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<off_t>(st.st_blocks) * 512 < st.st_size;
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
        if (fields >> spec >> point >> type && !spec.starts_with("#") && type == "swap" &&
            !sparse_below(root, field_path(spec)))
            add(field_path(spec));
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
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<off_t>(st.st_blocks) * 512 >= st.st_size)
            continue;
        const int err = fill_holes(fd.get(), st.st_size);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (err != 0 || ::futimens(fd.get(), times) != 0)
            failed.push_back(file + ": " + std::strerror(err != 0 ? err : errno));
    }
    return failed;
}

}  // namespace vx::common
