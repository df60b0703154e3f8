// Files and paths: atomic writes, directory creation, and Python os.path string semantics.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vx::base::fs {

// An operating-system error on a path. what() reads like Python's OSError:
// "[Errno 2] No such file or directory: '/etc/x'".
class OsError : public std::system_error {
  public:
    OsError(int err, std::string path);
    const std::string& path() const noexcept { return path_; }
    int errnum() const noexcept { return code().value(); }
    const char* what() const noexcept override { return text_.c_str(); }

  private:
    std::string path_;
    std::string text_;
};

// ---- files ----

// What an atomic replace does with a symlink at the path it is given.
enum class Symlink {
    follow,   // the file the link leads to is replaced; the link stays
    replace,  // the link itself is replaced by the new file and never followed
};

// Replaces `path` with `content` so that readers see either the old or the whole new file: a
// temporary file in the same folder is written, flushed to disk, given its mode and renamed over
// the target, then the folder is flushed. `mode` unset: an existing target keeps its mode (and,
// where permitted, its owner); a new one gets 0666 less the umask. A symlink at `path` is followed
// and its target replaced, or with Symlink::replace the link itself is replaced (a link counts as
// no file for the mode). On error, and on an interrupt meanwhile, the temporary file is removed;
// errors are OsError.
void write_file_atomic(const std::filesystem::path& path, std::string_view content,
                       std::optional<mode_t> mode = std::nullopt, Symlink symlink = Symlink::follow);

// write_file_atomic of the content that `write(put)` hands to put() piece by piece, so that the
// whole content is never held at once. What `write` throws removes the temporary file and goes on.
void stream_file_atomic(const std::filesystem::path& path,
                        const std::function<void(const std::function<void(std::string_view piece)>& put)>& write,
                        std::optional<mode_t> mode = std::nullopt, Symlink symlink = Symlink::follow);

// The same replace for a file that `produce` makes at the temporary path it is given (for example
// through a program it runs): the empty temporary file is made beside the target, and once
// `produce` returns it is flushed, given its mode and renamed over the target. Modes and symlinks
// as for write_file_atomic. When `produce` throws, the temporary file is removed and the exception
// goes on; other errors are OsError.
void produce_file_atomic(const std::filesystem::path& path, const std::function<void(const std::string& temp)>& produce,
                         std::optional<mode_t> mode = std::nullopt, Symlink symlink = Symlink::follow);

// Writes all of `data` to the open descriptor `fd`, going on after short writes and EINTR: the one
// write loop for descriptors kept open (log files, files opened for appending, the terminal).
// 0 when everything is written, else the errno of the write that failed (EIO for a write that
// wrote nothing). Never throws.
int write_all(int fd, std::string_view data) noexcept;

// Writes `content` to a file that must not exist yet (a symbolic link at `path` counts as one),
// created with `mode` less the umask: for work files whose owner removes them before writing them
// again. Throws OsError (EEXIST for an existing entry).
void write_new_file(const std::filesystem::path& path, std::string_view content, mode_t mode = 0600);

// os.makedirs(path, exist_ok=True), except that every folder this call creates gets exactly
// `mode` (the umask does not apply). An existing folder is left as it is; an existing
// non-folder throws OsError(EEXIST); a path holding a NUL byte, std::invalid_argument.
void make_dirs(const std::filesystem::path& path, mode_t mode = 0777);

// os.makedirs(path, mode, exist_ok): the last folder is made with `mode`, missing parents with
// 0777, both less the umask. An existing folder (or symlink to one) is an OsError(EEXIST) unless
// `exist_ok`; a non-folder in the way always is. Throws OsError naming the path that failed.
void makedirs(const std::filesystem::path& path, mode_t mode = 0777, bool exist_ok = false);

// os.path.exists: whether `path` names something, symlinks followed; false on any error.
bool exists(std::string_view path);
// os.path.lexists: as exists, but a symlink counts itself, dangling or not.
bool lexists(std::string_view path);
// os.path.isdir / os.path.isfile: a folder / a regular file, symlinks followed; false on any error.
bool isdir(std::string_view path);
bool isfile(std::string_view path);

// os.chmod(path, mode), symlinks followed. Throws OsError (std::invalid_argument for a path
// holding a NUL byte, where Python raises ValueError).
void chmod(const std::string& path, mode_t mode);

// os.listdir: the names in the folder in directory-read order, without "." and "..".
// Throws OsError.
std::vector<std::string> listdir(std::string_view path);

// The whole file, as bytes. Throws OsError.
std::string read_file(const std::filesystem::path& path);

// ---- file-system usage ----

// What statvfs(2) reports of the file system that holds a path: block counts in units of
// fragment_size, inode counts.
struct FsUsage {
    std::uint64_t fragment_size = 0;     // f_frsize (f_bsize is only the preferred I/O size)
    std::uint64_t blocks = 0;            // f_blocks
    std::uint64_t blocks_free = 0;       // f_bfree
    std::uint64_t blocks_available = 0;  // f_bavail: free to unprivileged users
    std::uint64_t inodes = 0;            // f_files
    std::uint64_t inodes_free = 0;       // f_ffree
    std::uint64_t inodes_available = 0;  // f_favail

    // blocks_available * fragment_size / unit, the fraction dropped, computed without overflow
    // and saturated at the largest std::uint64_t.
    std::uint64_t available(std::uint64_t unit = 1) const;
};

// statvfs(2) of `path`. Throws OsError.
FsUsage fs_usage(const std::string& path);
// fstatvfs(2) of the open `fd` (a held folder: what the name leads to now does not matter); the
// error names `path`. Throws OsError.
FsUsage fs_usage(int fd, const std::string& path);
// A reader of fs_usage's figures for a path; tests stand in a file system whose figures a real
// one here cannot be made to show.
using FsUsageReader = std::function<FsUsage(const std::string& path)>;

// ---- os.path (posixpath) on strings ----

std::string join(std::string_view a, const std::vector<std::string_view>& rest);
template <class... Parts>
std::string join(std::string_view a, const Parts&... parts) {
    return join(a, std::vector<std::string_view>{std::string_view(parts)...});
}
std::string normpath(std::string_view path);
std::string abspath(std::string_view path);
// os.path.realpath(path) (not strict): symlinks resolved, missing parts kept as they are.
std::string realpath(std::string_view path);
std::string dirname(std::string_view path);
std::string basename(std::string_view path);
// os.path.split: (head, tail)
std::pair<std::string, std::string> split(std::string_view path);
// os.path.splitext: ("a/b", ".txt"); a leading dot is not an extension (".bashrc", "").
std::pair<std::string, std::string> splitext(std::string_view path);
bool isabs(std::string_view path);
// os.path.expanduser: a leading "~" becomes $HOME (else the user's home from the password database),
// "~user" that user's home; a path without them, or whose home is unknown, is returned as it is.
std::string expanduser(std::string_view path);

// Whether `path` is `folder` or lies below it, compared by whole path components ("/opt/ab" is
// not below "/opt/a"). Both are taken as given: resolve them first (realpath) where links matter.
bool is_within(std::string_view path, std::string_view folder);

// ---- path rules of the backup settings ----

// A regular file (links followed) that the process may read (access with R_OK). No message.
bool is_file_readable(const std::string& path);

// Whether `sub_path` is `parent_path` or lies below it, after blanks at both ends are removed:
// the sub path must begin with the parent's text, and then the parent's components ("."
// skipped) must be the sub path's first ones: /data/x lies below /data and below /data/, /data2
// and /database do not. No file-system access. Throws std::invalid_argument for an empty parent
// with an absolute sub path.
bool is_sub_directory(const std::string& sub_path, const std::string& parent_path);

// True when `dir_name` reaches "/" within 20 steps to its parent ("/" and absolute paths of 1
// to 20 components; a trailing "/" counts one more; relative paths and "//..." never).
bool is_dir_depth_legal(const std::string& dir_name);

// ---- os.walk ----

struct WalkEntry {
    std::string dirpath;
    std::vector<std::string> dirnames;
    std::vector<std::string> filenames;
};

// os.walk(top, topdown=True, followlinks=...): each folder before its subfolders, entries in
// directory-read order (not sorted). A symlink to a folder is listed in dirnames but entered only
// with follow_links. The visitor may remove names from dirnames to skip those folders. Folders
// that cannot be read are skipped silently, or reported to on_error.
using WalkVisitor = std::function<void(const std::string& dirpath, std::vector<std::string>& dirnames,
                                       const std::vector<std::string>& filenames)>;
void walk(std::string_view top, const WalkVisitor& visit, bool follow_links = false,
          const std::function<void(const OsError&)>& on_error = {});
std::vector<WalkEntry> walk(std::string_view top, bool follow_links = false);

// The path of every file below `top` (each folder's file names joined to os.walk's dirpath),
// folder by folder in os.walk order. Symlinks to folders are neither listed nor entered;
// unreadable folders are skipped; a missing `top` or a non-folder gives an empty list.
std::vector<std::string> walk_files(std::string_view top);

}  // namespace vx::base::fs
