// An exclusive flock on a file or folder, held while the object lives. Its descriptor is opened
// close-on-exec, so no child of the holder keeps the lock. Locks of two open descriptions conflict
// also inside one process.
#pragma once

#include <fcntl.h>

#include <optional>
#include <string>
#include <string_view>

namespace vx::base::fs {

class FileLock {
  public:
    // Opens `path` with `open_flags` (O_CLOEXEC added; a file that O_CREAT makes gets 0600 less
    // the umask) and takes the lock without waiting: nothing when another description holds it.
    // An open or lock failure of any other kind is OsError.
    static std::optional<FileLock> try_take(const std::string& path, int open_flags = O_RDWR | O_CREAT);
    // The same, waiting for the holder to let go.
    static FileLock take(const std::string& path, int open_flags = O_RDWR | O_CREAT);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    int fd() const noexcept { return fd_; }
    // The descriptor, locked, handed to the caller: this object no longer closes it.
    int release() noexcept;

    // Replaces the locked file's text with `note` (who holds it), for read_note(); OsError on failure.
    void write_note(std::string_view note) const;
    // The note of the file at `path` as its holder wrote it (read without the lock), blanks at its
    // ends removed; empty when it cannot be read.
    static std::string read_note(const std::string& path);

  private:
    FileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    int fd_ = -1;
    std::string path_;
};

}  // namespace vx::base::fs
