// What the check units share: their logger, the free space of a file system as the backup
// checks count it, and the host's own system Python, which runs the package manager's script.
#pragma once

#include <string>

#include "base/interrupt.hpp"
#include "kiv/model/logger_adapter.hpp"

namespace vx::kiv {

// The command's logger behind the prefix "Check".
LoggerAdapter& check_log();

// Whole megabytes (1048576 bytes) free to unprivileged users on the file system that holds
// `path`: f_bavail times f_frsize, without overflow. Throws base::fs::OsError when statvfs fails.
long long free_megabytes(const std::string& path);

// The host's fixed system Python below `root`: /usr/libexec/platform-python when it is an
// executable file, else /usr/bin/python3 (never one found on PATH).
std::string host_python(const std::string& root = "");

// A new folder of mode 0700 with a random name ending in `suffix` below `root` (TMPDIR, else
// /tmp, when empty), removed with its contents, links not followed, when the object ends and
// by the clean-up of a termination signal. Throws base::fs::OsError when it cannot be made.
class PrivateFolder {
  public:
    explicit PrivateFolder(const std::string& suffix, const std::string& root = "");
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& path() const noexcept { return path_; }

  private:
    std::string path_;
    base::interrupt::Cleanup cleanup_;
};

}  // namespace vx::kiv
