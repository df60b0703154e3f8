#pragma once

// SHA-256 digests of downloaded package files. The files of one download batch
// can be hashed in the background while the next batch downloads; such a
// digest is used later only while the file is provably unchanged since it was
// hashed (same device, inode, size, modification and change times: any write,
// replacement, mode change or rename gives a new change time), so a file that
// changed in between is hashed again. Every digest is of the file's own bytes:
// links are never followed.

#include <sys/types.h>

#include <ctime>
#include <future>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vx::probe::download {

// Lower-case hexadecimal SHA-256 of the regular file at `path` (a link is not
// followed); "" when it cannot be read.
std::string sha256_of_file(const std::string& path);

class FileDigests {
  public:
    FileDigests() = default;
    FileDigests(FileDigests&&) = default;
    FileDigests& operator=(FileDigests&&) = default;
    ~FileDigests();

    // Starts hashing `paths` in the background, after the round started before
    // has finished.
    void prefetch(std::vector<std::string> paths);
    // The digest of each path, as sha256_of_file gives it: from a finished
    // background round when the file is unchanged since, computed now (several
    // files at a time) otherwise.
    std::vector<std::string> get(const std::vector<std::string>& paths);
    // Drops what is known of `path` (the file is about to be removed).
    void forget(const std::string& path);

    struct Entry {
        std::string sha256;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        timespec mtime{};
        timespec ctime{};
    };

  private:
    // Waits for the background round and keeps what it found.
    void settle();

    std::map<std::string, Entry> known_;
    std::future<std::vector<std::pair<std::string, Entry>>> pending_;
};

}  // namespace vx::probe::download
