/*
 * Wraps POSIX file calls and path-string functions that follow Python's os and os.path. The three
 * atomic writers differ only in how they fill the temporary file; one shared routine creates,
 * flushes and renames it. System failures are mostly thrown as OsError, while the yes/no queries
 * go through a single stat helper and turn a failure into false. The path functions build on
 * split, join and normpath and work on text alone, apart from abspath, realpath and expanduser,
 * which consult the system. The folder walks share one loop that keeps its pending folders on an
 * explicit stack.
 */
#include "base/fs.hpp"

#include <pwd.h>

#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

#include "base/fd.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"

namespace vx::base::fs {

// The base class takes a copy of path before path_ moves it away, so text_ must be built from
// path_ and not from the parameter. That relies on path_ being declared before text_ in the class,
// since members are initialised in declaration order.
OsError::OsError(int err, std::string path)
    : std::system_error(err, std::generic_category(), path),
      path_(std::move(path)),
      text_(fmt::format("[Errno {}] {}: {}", err, std::strerror(err), text::repr(path_))) {}

namespace {

// A C call would silently cut a path at its first NUL; Python refuses such a path.
const std::string& no_nul(const std::string& path) {
    // The argument comes back by reference so that the check can wrap a call's argument; with a
    // temporary string the result is good only until the end of that full expression.
    if (path.find('\0') != std::string::npos)
        throw std::invalid_argument("embedded null byte");
    return path;
}

// stat (or lstat) of a path; nothing for a path Python would refuse or the call fails on.
std::optional<struct stat> stat_of(std::string_view path, bool follow) {
    const std::string p(path);
    struct stat st {};
    // The test runs before c_str() is used, because the system call would otherwise answer for the
    // part before the NUL and report a different file as present.
    if (p.find('\0') != std::string::npos)
        return std::nullopt;
    if ((follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) != 0)
        return std::nullopt;
    return st;
}

using base::Fd;

// The file a write to `path` lands in: symlinks at the last component are followed.
std::string final_target(std::string target) {
    // Each round replaces the path with what its link names, until the last component is not a
    // link or cannot be examined. A missing end is returned as it is, so writing through a
    // dangling link creates the file the link points to. The count ends circular links, which
    // would otherwise loop for good, with ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return target;
        std::string link(4096, '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0)
            return target;
        link.resize(static_cast<std::size_t>(n));
        // A relative link is read from the folder of the link itself, not from the working
        // directory: /a/b holding "c" gives /a/c.
        target = isabs(link) ? link : join(dirname(target), link);
    }
    throw OsError(ELOOP, target);
}

// Names the temporary file in the target's own folder, because rename cannot cross file systems.
// The process id separates processes, even after a fork that copies the generator's state, and the
// shared counter separates threads.
std::string temp_name(const std::string& dir, const std::string& base) {
    static std::atomic<unsigned> counter{0};
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    // Leaves room for the additions within the usual 255-byte limit on a name: 180 bytes of stem,
    // a 7-digit process id, 12 and 4 hex digits and the dots and suffix come to 210.
    const std::string stem = base.size() > 180 ? base.substr(0, 180) : base;
    const std::string name =
        fmt::format(".{}.{}.{:x}{:04x}.tmp", stem, ::getpid(), rng() & 0xFFFFFFFFFFFFull, counter++ & 0xFFFF);
    return dir.empty() ? name : join(dir, name);
}

}  // namespace

// Drops what was written from the front of the view and goes round again: if 10 bytes are given
// and 4 are taken, the next call gets the remaining 6. An interrupted call is repeated with the
// same view. Empty data returns 0 without a call.
int write_all(int fd, std::string_view data) noexcept {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        // Without this case a write that takes nothing would repeat for ever, and errno holds no
        // reason to return.
        if (n == 0)
            return EIO;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

namespace {

// The one atomic replace: a temporary file beside the final target is made and handed to `fill`;
// then it is flushed, given its mode (and, where permitted, the old file's owner) and renamed over
// the target, and the folder is flushed. `fill` may throw an errno value or anything else; the
// temporary file is removed then, and on an interrupt meanwhile. With `reopen` the temporary file
// is opened anew after `fill`, which may have written it by its path.
void replace_atomically(const std::filesystem::path& path, std::optional<mode_t> mode, Symlink symlink, bool reopen,
                        const std::function<void(int fd, const std::string& temp)>& fill) {
    // With follow, the link is resolved once here and the resolved name is used for the temporary
    // file, the rename and the folder flush, so all three concern the same folder.
    const bool follow = symlink == Symlink::follow;
    const std::string target = follow ? final_target(path.string()) : path.string();
    const std::string dir = dirname(target);

    struct stat existing {};
    // A link left at the target does not count as an existing file, so its mode and owner are not
    // carried over to the file that replaces it.
    const bool exists = (follow ? ::stat(target.c_str(), &existing) : ::lstat(target.c_str(), &existing)) == 0 &&
                        !S_ISLNK(existing.st_mode);
    if (exists && S_ISDIR(existing.st_mode))
        throw OsError(EISDIR, path.string());
    // When neither a mode is given nor a file exists, final_mode is 0 but is not applied; the new
    // file then keeps the mode it was created with.
    const bool set_mode = mode.has_value() || exists;
    const mode_t final_mode = mode ? (*mode & 07777) : (existing.st_mode & 07777);

    std::string tmp;
    int fd = -1;
    // Only a name collision is worth another try with a fresh name; any other error would come
    // back each time and is thrown at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = temp_name(dir, basename(target));
        // O_EXCL refuses any entry already at the name, links included. A file whose mode will be
        // set later starts as 0600, so others cannot open it while it is being filled; otherwise
        // 0666 lets the kernel apply the umask.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, set_mode ? 0600 : 0666);
        if (fd < 0) {
            const int err = errno;
            if (err != EEXIST)
                throw OsError(err, path.string());
        }
    }
    if (fd < 0)
        throw OsError(EEXIST, path.string());
    // Registered as soon as the file exists and before fill runs, since filling may take long. It
    // holds its own copy of the name.
    const interrupt::Cleanup remove_on_interrupt([tmp] { ::unlink(tmp.c_str()); });

    Fd file(fd);
    try {
        fill(file.get(), tmp);
        // The producer may have put a different file at the temporary name, for example by a
        // rename of its own; the first descriptor would then flush and chmod the wrong inode.
        // O_NOFOLLOW refuses a link left there. A read-only descriptor is enough for fsync, fchmod
        // and fchown.
        if (reopen) {
            ::close(file.release());
            file.reset(::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (file.get() < 0)
                throw errno;
        }
        // The data must reach the disk before the rename does, or a crash could leave the target's
        // name on an empty or partial file.
        if (::fsync(file.get()) != 0)
            throw errno;
        if (set_mode && ::fchmod(file.get(), final_mode) != 0)
            throw errno;
        if (exists && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
            // Keeping the owner is best effort, as for a file rewritten in place.
            if (::fchown(file.get(), existing.st_uid, existing.st_gid) == 0 && set_mode)
                ::fchmod(file.get(), final_mode);
        }
        // Closed by hand because some file systems report a failed write only at close, and that
        // must stop the rename. Releasing first keeps the descriptor from being closed twice.
        if (::close(file.release()) != 0)
            throw errno;
        if (::rename(tmp.c_str(), target.c_str()) != 0)
            throw errno;
    } catch (int err) {
        ::unlink(tmp.c_str());
        // Errors thrown as a bare errno value become an OsError on the path the caller gave, not
        // on the temporary name.
        throw OsError(err, path.string());
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }

    // Flushing the folder makes the rename itself durable. By now the new file is in place, so an
    // error thrown from here does not mean that the old content is still there. A folder that
    // cannot be opened is passed over, as is EINVAL, which a file system gives when it cannot
    // flush folders.
    const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        const int rc = ::fsync(dfd);
        const int err = errno;
        ::close(dfd);
        if (rc != 0 && err != EINVAL)
            throw OsError(err, dir);
    }
}

}  // namespace

void write_file_atomic(const std::filesystem::path& path, std::string_view content, std::optional<mode_t> mode,
                       Symlink symlink) {
    // The errno value is thrown as an int, which the shared routine catches and ties to the path.
    replace_atomically(path, mode, symlink, false, [content](int fd, const std::string&) {
        if (const int err = write_all(fd, content))
            throw err;
    });
}

void stream_file_atomic(const std::filesystem::path& path,
                        const std::function<void(const std::function<void(std::string_view piece)>& put)>& write,
                        std::optional<mode_t> mode, Symlink symlink) {
    // Small pieces are gathered so that each does not cost a system call. Memory stays below this
    // size plus one piece, since a piece is appended before the size is tested.
    constexpr std::size_t kFlushAt = 1 << 20;
    replace_atomically(path, mode, symlink, false, [&write](int fd, const std::string&) {
        std::string buffer;
        // The function handed out refers to the local buffer and descriptor, so it may be called
        // only while `write` runs. A failed write leaves it as a thrown int, which `write` must
        // let pass for the failure to be reported.
        write([&](std::string_view piece) {
            buffer += piece;
            if (buffer.size() >= kFlushAt) {
                if (const int err = write_all(fd, buffer))
                    throw err;
                buffer.clear();
            }
        });
        // Writes the remainder below the flush size; with nothing left it makes no call.
        if (const int err = write_all(fd, buffer))
            throw err;
    });
}

void produce_file_atomic(const std::filesystem::path& path, const std::function<void(const std::string& temp)>& produce,
                         std::optional<mode_t> mode, Symlink symlink) {
    replace_atomically(path, mode, symlink, true, [&produce](int, const std::string& temp) { produce(temp); });
}

void write_new_file(const std::filesystem::path& path, std::string_view content, mode_t mode) {
    // O_EXCL makes the test for an existing entry and the creation a single step, so two processes
    // cannot both succeed in creating the file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        throw OsError(errno, path.string());
    try {
        write_all(fd, content);
    } catch (int err) {
        ::close(fd);
        throw OsError(err, path.string());
    }
    if (::close(fd) != 0)
        throw OsError(errno, path.string());
}

bool exists(std::string_view path) {
    return stat_of(path, true).has_value();
}

bool lexists(std::string_view path) {
    return stat_of(path, false).has_value();
}

bool isdir(std::string_view path) {
    const auto st = stat_of(path, true);
    return st && S_ISDIR(st->st_mode);
}

bool isfile(std::string_view path) {
    const auto st = stat_of(path, true);
    return st && S_ISREG(st->st_mode);
}

void chmod(const std::string& path, mode_t mode) {
    if (::chmod(no_nul(path).c_str(), mode) != 0) {
        const int err = errno;  // before the path is copied
        throw OsError(err, path);
    }
}

namespace {

// Makes missing parents first by calling itself on the head, then the folder itself. Parents get
// the same mode as the last folder.
void make_dirs_impl(const std::string& name, mode_t mode) {
    auto [head, tail] = split(name);
    // A trailing slash leaves an empty tail, so a second split finds the real last name: "a/b/"
    // gives ("a/b", "") and then ("a", "b").
    if (tail.empty())
        std::tie(head, tail) = split(head);
    if (!head.empty() && !tail.empty() && !exists(head)) {
        make_dirs_impl(head, mode);
        // For "x/." the folder is complete once "x" has been made; a mkdir of "x/." would fail.
        if (tail == ".")
            return;
    }
    if (::mkdir(name.c_str(), mode) != 0) {
        const int err = errno;
        // Covers a folder that was already there and one that another process made in the
        // meantime. Returning here skips the chmod, so a folder not made by this call keeps its
        // mode.
        if (isdir(name))
            return;
        throw OsError(err, name);
    }
    // mkdir takes the umask off the mode, so the exact mode has to be set afterwards.
    chmod(name, mode);
}

}  // namespace

void make_dirs(const std::filesystem::path& path, mode_t mode) {
    make_dirs_impl(no_nul(path.string()), mode & 07777);
}

namespace {

void makedirs_impl(const std::string& name, mode_t mode, bool exist_ok) {
    auto [head, tail] = split(name);
    if (tail.empty())
        std::tie(head, tail) = split(head);
    if (!head.empty() && !tail.empty() && !exists(head)) {
        try {
            // Parents take the default mode and not the caller's, so a restrictive mode applies to
            // the last folder only.
            makedirs_impl(head, 0777, exist_ok);
        } catch (const OsError& e) {
            if (e.errnum() != EEXIST)
                throw;  // made meanwhile, or a dangling link: mkdir below tells
        }
        if (tail == ".")
            return;  // "x/new/." exists once "x/new" does
    }
    if (::mkdir(name.c_str(), mode) != 0) {
        // Not only EEXIST: a system may report EACCES or EROFS first for a folder that is there.
        const int err = errno;
        // isdir follows links, so a link to a folder passes with exist_ok, while a file or a
        // dangling link fails.
        if (!exist_ok || !isdir(name))
            throw OsError(err, name);
    }
}

}  // namespace

void makedirs(const std::filesystem::path& path, mode_t mode, bool exist_ok) {
    makedirs_impl(no_nul(path.string()), mode, exist_ok);
}

std::vector<std::string> listdir(std::string_view path) {
    const std::string p(path);
    DIR* d = ::opendir(no_nul(p).c_str());
    if (d == nullptr) {
        const int err = errno;  // before the path is copied
        throw OsError(err, p);
    }
    std::vector<std::string> names;
    int err = 0;
    while (true) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end.
        // Clearing it before each call is what tells the two apart.
        errno = 0;
        const dirent* e = ::readdir(d);
        if (e == nullptr) {
            err = errno;
            break;
        }
        const std::string_view name = e->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(d);
    // A listing cut short by an error is thrown away, so a caller does not take part of the names
    // for the whole folder.
    if (err != 0)
        throw OsError(err, p);
    return names;
}

std::uint64_t FsUsage::available(std::uint64_t unit) const {
    // The product can pass 64 bits: 2^53 blocks of 4096 bytes are 2^65 bytes, yet in units of 1024
    // the result is 2^55 and fits. A unit of 0 is taken as 1 to avoid dividing by zero.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(blocks_available) * fragment_size;
    const unsigned __int128 units = bytes / (unit == 0 ? 1 : unit);
    return units > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(units);
}

namespace {

FsUsage usage_of(const struct statvfs& st) {
    // The values are matched by position, so their order must stay that of the fields in FsUsage.
    return {st.f_frsize, st.f_blocks, st.f_bfree, st.f_bavail, st.f_files, st.f_ffree, st.f_favail};
}

}  // namespace

FsUsage fs_usage(const std::string& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) {
        const int err = errno;
        throw OsError(err, path);
    }
    return usage_of(st);
}

FsUsage fs_usage(int fd, const std::string& path) {
    struct statvfs st {};
    if (::fstatvfs(fd, &st) != 0) {
        const int err = errno;
        throw OsError(err, path);
    }
    return usage_of(st);
}

std::string read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        throw OsError(err, path.string());
    }
    Fd file(fd);
    std::string out;
    char buf[65536];
    // Reads until the end is reported instead of trusting a size from stat, so it also works for
    // files that report size 0, such as those under /proc, and for files that grow meanwhile.
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            const int err = errno;
            if (err == EINTR)
                continue;
            throw OsError(err, path.string());
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// os.path

bool isabs(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

std::string expanduser(std::string_view path) {
    if (path.empty() || path.front() != '~')
        return std::string(path);
    const std::size_t slash = path.find('/');
    const std::string user(path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
    std::string home;
    if (user.empty()) {
        if (const char* env = std::getenv("HOME"))
            home = env;
        else if (const passwd* entry = ::getpwuid(::getuid()))
            home = entry->pw_dir;
    } else if (const passwd* entry = ::getpwnam(user.c_str())) {
        home = entry->pw_dir;
    } else {
        return std::string(path);
    }
    // Trailing slashes go so that the rest, which begins with its own slash, does not double them:
    // HOME "/root/" and "~/x" give "/root/x". A home of "/" becomes empty here, and a plain "~" is
    // then turned back into "/" at the end.
    while (!home.empty() && home.back() == '/')
        home.pop_back();
    std::string out = home + std::string(slash == std::string_view::npos ? "" : path.substr(slash));
    return out.empty() ? "/" : out;
}

namespace {

// Components of a path: non-empty parts between "/" that are not ".".
std::vector<std::string_view> components(std::string_view path) {
    // The parts are views into the argument, which must outlive the result. "a//b/./c" gives a, b
    // and c; ".." is kept as an ordinary part.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos)
            j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (!part.empty() && part != ".")
            out.push_back(part);
        i = j + 1;
    }
    return out;
}

// The parent as is_dir_depth_legal steps: up to and including the last "/", trailing "/"
// removed unless only "/" is left; "" for a path without "/".
std::string parent_of(const std::string& path) {
    // "/a/b" gives "/a" and then "/". With a trailing slash the first step only removes that
    // slash: "/a/b/" gives "/a/b".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    std::string head = path.substr(0, slash + 1);
    if (head.find_first_not_of('/') != std::string::npos)
        while (!head.empty() && head.back() == '/')
            head.pop_back();
    return head;
}

}  // namespace

bool is_file_readable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // access checks with the real user and group IDs, not the effective ones, so the answer can
    // differ from what open would do in a set-user-ID program.
    return ::access(path.c_str(), R_OK) == 0;
}

bool is_sub_directory(const std::string& sub_path, const std::string& parent_path) {
    const std::string s = text::strip(sub_path);
    const std::string p = text::strip(parent_path);
    // The text test comes first and is strict about slashes: "/data" does not begin with "/data/"
    // and so does not count as below it.
    if (!text::startswith(s, p))
        return false;
    if (s.size() == p.size())
        return true;
    const bool s_abs = !s.empty() && s[0] == '/';
    const bool p_abs = !p.empty() && p[0] == '/';
    // After the prefix test the two can differ here only when the parent is empty and the sub path
    // starts with "/". An empty parent with a relative sub path goes on and yields true, having no
    // parts to compare.
    if (s_abs != p_abs)
        throw std::invalid_argument("is_sub_directory: empty parent path for " + text::repr(s));
    const auto sc = components(s);
    const auto pc = components(p);
    if (pc.size() > sc.size())
        return false;
    // Whole parts are compared because the prefix test alone would accept "/data2" for "/data".
    // ".." is not resolved, so "/data/../x" counts as below "/data".
    for (std::size_t i = 0; i < pc.size(); ++i)
        if (sc[i] != pc[i])
            return false;
    return true;
}

bool is_dir_depth_legal(const std::string& dir_name) {
    std::string path = dir_name;
    // "/a/b" reaches "/" on the second step. A relative path becomes empty and stays so, and "//a"
    // stays at "//", so both run through all the steps and return false.
    for (int depth = 0; depth < 20; ++depth) {
        path = parent_of(path);
        if (path == "/")
            return true;
    }
    return false;
}

bool is_within(std::string_view path, std::string_view folder) {
    // Trailing slashes are trimmed so that the length comparison below falls on a component
    // boundary; "/" itself is kept and handled apart, because no further slash follows it in the
    // path.
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    if (folder == "/")
        return isabs(path);
    if (folder.empty() || !path.starts_with(folder))
        return false;
    // The character after the prefix decides: "/opt/a/x" has "/" there, "/opt/ab" has "b".
    return path.size() == folder.size() || path[folder.size()] == '/';
}

std::string join(std::string_view a, const std::vector<std::string_view>& rest) {
    std::string path(a);
    for (std::string_view b : rest) {
        // An absolute part discards everything before it: "a", "/b", "c" gives "/b/c". An empty
        // last part only adds a slash, so "a" and "" give "a/".
        if (isabs(b)) {
            path = b;
        } else if (path.empty() || path.back() == '/') {
            path += b;
        } else {
            path += '/';
            path += b;
        }
    }
    return path;
}

std::string normpath(std::string_view path) {
    if (path.empty())
        return ".";
    std::size_t initial = 0;
    while (initial < path.size() && path[initial] == '/')
        ++initial;
    // POSIX gives exactly two leading slashes a meaning of their own; three or more are one.
    const std::string prefix = initial == 0 ? "" : initial == 2 ? "//" : "/";
    std::vector<std::string_view> comps;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos)
            j = path.size();
        const std::string_view comp = path.substr(i, j - i);
        i = j + 1;
        if (comp.empty() || comp == ".")
            continue;
        // ".." is kept only where nothing can cancel it: at the start of a relative path or after
        // another kept "..". Otherwise it removes the part before it, and directly below the root
        // it is dropped. So "a/../b" gives "b", "../../a" stays, and "/../a" gives "/a". This is
        // text only: where a part is a link to a folder, the result may name another place than
        // the kernel would reach.
        if (comp != ".." || (prefix.empty() && comps.empty()) || (!comps.empty() && comps.back() == "..")) {
            comps.push_back(comp);
        } else if (!comps.empty()) {
            comps.pop_back();
        }
    }
    std::string out = prefix + text::join("/", comps);
    return out.empty() ? "." : out;
}

std::string abspath(std::string_view path) {
    if (isabs(path))
        return normpath(path);
    // current_path throws std::filesystem::filesystem_error when the working directory cannot be
    // found, for example after it was removed.
    std::string cwd = std::filesystem::current_path().string();
    return normpath(join(cwd, path));
}

std::pair<std::string, std::string> split(std::string_view path) {
    const std::size_t i = path.rfind('/') + 1;  // npos + 1 == 0
    std::string head(path.substr(0, i));
    std::string tail(path.substr(i));
    // A head made only of slashes is the root and is kept whole: "/x" gives ("/", "x"). The same
    // test guarantees that the loop meets another character before the string is empty.
    if (!head.empty() && head.find_first_not_of('/') != std::string::npos) {
        while (head.back() == '/')
            head.pop_back();
    }
    return {head, tail};
}

std::string dirname(std::string_view path) {
    return split(path).first;
}

std::string basename(std::string_view path) {
    // A trailing slash gives an empty name: "a/b/" yields "", unlike the shell command.
    return std::string(path.substr(path.rfind('/') + 1));
}

std::pair<std::string, std::string> splitext(std::string_view path) {
    const std::size_t sep = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const std::size_t name_start = sep == std::string_view::npos ? 0 : sep + 1;
    if (dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)) {
        // The dot starts an extension only if some character before it in the name is not a dot:
        // "a.tar.gz" gives ("a.tar", ".gz"), while ".bashrc" and "..." have none. A dot in a
        // folder's name, as in "x.d/file", is ruled out above.
        for (std::size_t k = name_start; k < dot; ++k) {
            if (path[k] != '.')
                return {std::string(path.substr(0, dot)), std::string(path.substr(dot))};
        }
    }
    return {std::string(path), ""};
}

namespace {

// posixpath._joinrealpath: returns the resolved path and whether resolution finished.
std::pair<std::string, bool> join_realpath(std::string path, std::string_view rest,
                                           std::map<std::string, std::optional<std::string>>& seen) {
    if (isabs(rest)) {
        rest.remove_prefix(1);
        path = "/";
    }
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string name(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            // The path so far is already resolved, so its head is the true parent, which cutting
            // the text before resolving links would not give. Leading ".." parts of a relative
            // path cannot be resolved and pile up: ".." becomes "../..".
            if (!path.empty()) {
                auto [head, tail] = split(path);
                path = tail == ".." ? join(head, "..", "..") : head;
            } else {
                path = "..";
            }
            continue;
        }
        const std::string newpath = join(path, name);
        struct stat st {};
        const bool is_link = ::lstat(newpath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        // A name that lstat fails on is treated as an ordinary one, which is how missing parts are
        // kept.
        if (!is_link) {
            path = newpath;
            continue;
        }
        // An entry with a value is a link already resolved and is reused. One without a value is
        // still being resolved further up the recursion, so meeting it again means the links form
        // a circle.
        if (const auto it = seen.find(newpath); it != seen.end()) {
            if (it->second) {
                path = *it->second;
                continue;
            }
            return {join(newpath, rest), false};  // a symlink loop
        }
        seen[newpath] = std::nullopt;
        std::string link(4096, '\0');
        const ssize_t n = ::readlink(newpath.c_str(), link.data(), link.size());
        link.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        bool ok = false;
        // The link's text is resolved from the folder that holds the link, since path does not yet
        // include the link's name; an absolute link restarts at "/" in the callee.
        std::tie(path, ok) = join_realpath(path, link, seen);
        if (!ok)
            return {join(path, rest), false};
        // Stored only after the target is fully resolved, which turns the loop mark into a
        // reusable result.
        seen[newpath] = path;
    }
    return {path, true};
}

}  // namespace

std::string realpath(std::string_view path) {
    std::map<std::string, std::optional<std::string>> seen;
    // The flag for an unfinished resolution is dropped: for a loop, the path up to the link with
    // the rest joined on is the answer. abspath then makes it absolute and removes the trailing
    // slash that joining an empty rest leaves.
    return abspath(join_realpath("", path, seen).first);
}

// ---------------------------------------------------------------------------------------------
// os.walk

void walk(std::string_view top, const WalkVisitor& visit, bool follow_links,
          const std::function<void(const OsError&)>& on_error) {
    std::vector<std::string> stack{std::string(top)};
    while (!stack.empty()) {
        // Moved out before pop_back destroys the element. The explicit stack means deep trees do
        // not use up the call stack.
        const std::string dir = std::move(stack.back());
        stack.pop_back();
        DIR* d = ::opendir(dir.c_str());
        if (!d) {
            const int err = errno;
            if (on_error)
                on_error(OsError(err, dir));
            continue;
        }
        std::vector<std::string> dirs, files;
        int read_error = 0;
        while (true) {
            errno = 0;
            const dirent* e = ::readdir(d);
            if (!e) {
                read_error = errno;
                break;
            }
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            // The listing's type saves a stat for most entries. A link is resolved to see whether
            // it leads to a folder, and DT_UNKNOWN comes from file systems that do not report
            // types. A dangling link counts as a file.
            bool entry_is_dir = e->d_type == DT_DIR;
            if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN)
                entry_is_dir = isdir(join(dir, name));
            (entry_is_dir ? dirs : files).push_back(name);
        }
        ::closedir(d);
        // As os.walk: a folder whose listing failed is reported (once it is closed, since
        // on_error may throw) and neither visited nor entered.
        if (read_error != 0) {
            if (on_error)
                on_error(OsError(read_error, dir));
            continue;
        }
        visit(dir, dirs, files);
        // Pushed in reverse so that the first name is popped first and its whole subtree is
        // visited before the next name. The loop runs after the visit, so names the visitor
        // removed are not entered.
        for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
            std::string sub = join(dir, *it);
            struct stat st {};
            // Links are looked up again here because dirs holds only names and does not tell a
            // link to a folder from a real one.
            const bool link = ::lstat(sub.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
            if (follow_links || !link)
                stack.push_back(std::move(sub));
        }
    }
}

std::vector<WalkEntry> walk(std::string_view top, bool follow_links) {
    std::vector<WalkEntry> out;
    walk(
        top,
        [&](const std::string& dirpath, std::vector<std::string>& dirnames, const std::vector<std::string>& filenames) {
            // The names are copied, since the vectors belong to the walk and are gone after each
            // folder.
            out.push_back({dirpath, dirnames, filenames});
        },
        follow_links);
    return out;
}

std::vector<std::string> walk_files(std::string_view top) {
    std::vector<std::string> paths;
    walk(top, [&](const std::string& dirpath, std::vector<std::string>&, const std::vector<std::string>& filenames) {
        // Links to regular files and dangling links are among these names, because only entries
        // that lead to a folder are sorted out as folders.
        for (const std::string& name : filenames)
            paths.push_back(join(dirpath, name));
    });
    return paths;
}

}  // namespace vx::base::fs
