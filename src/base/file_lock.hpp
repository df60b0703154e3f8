// An exclusive flock on a file or folder, held while the object lives. Its descriptor is opened
// close-on-exec, so no child of the holder keeps the lock. Locks of two open descriptions conflict
// also inside one process.
#pragma once

#include <fcntl.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vx::base::fs {

// A lock file that is no plain file of the tool's own: a link, not a regular file, more than one
// name, or replaced again and again while it was being locked. what() names the file and why
// ("the lock file /opt/pev/pev.lock has 2 links").
class UnsafeLockFile : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class FileLock {
  public:
    // Opens `path` with `open_flags` (O_CLOEXEC added; a file that O_CREAT makes gets 0600 less
    // the umask) and takes the lock without waiting: nothing when another description holds it.
    // An open or lock failure of any other kind is OsError.
    static std::optional<FileLock> try_take(const std::string& path, int open_flags = O_RDWR | O_CREAT);
    // The same, waiting for the holder to let go.
    static FileLock take(const std::string& path, int open_flags = O_RDWR | O_CREAT);
    // The single-instance lock of a program on the lock file `path`, which only the program
    // writes: made with O_CREAT|O_EXCL (0600 less the umask) when absent, else opened, never
    // through a link (O_NOFOLLOW); it must be a regular file with one link, and once locked `path`
    // must still name the locked file (when it was removed or replaced meanwhile, the new one is
    // taken instead). The folder that holds the file, opened O_DIRECTORY, is locked as well: a
    // holder whose file was removed meanwhile still holds the folder, which no removal of the file
    // replaces. Nothing when another description holds either lock; UnsafeLockFile for a file
    // refused; OsError for another failure.
    static std::optional<FileLock> try_take_own_file(const std::string& path);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    int fd() const noexcept { return fd_; }
    // The descriptor, locked, handed to the caller: this object no longer closes it. The lock of
    // the folder (try_take_own_file) stays with the process until it ends.
    int release() noexcept;

    // Replaces the locked file's text with `note` (who holds it), for read_note(); UnsafeLockFile
    // (nothing written) when the file is not a regular file with one link, OsError on failure.
    void write_note(std::string_view note) const;
    // The note of the file at `path` as its holder wrote it (read without the lock), blanks at its
    // ends removed; empty when it cannot be read.
    static std::string read_note(const std::string& path);

  private:
    // try_take_own_file without the folder's lock.
    static std::optional<FileLock> try_take_file(const std::string& path);
    FileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    int fd_ = -1;
    int folder_fd_ = -1;
    std::string path_;
};

}  // namespace vx::base::fs
