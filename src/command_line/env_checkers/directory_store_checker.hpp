// Start-up check that a front end's output folder exists and has enough free space.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <functional>
#include <string>

#include "command_line/env_checkers/base_checker.hpp"

namespace vx::cli {

class DirectoryStoreChecker : public BaseChecker {
  public:
    // Reads the statistics of the file system holding a path; throws base::fs::OsError.
    using StatvfsReader = std::function<struct statvfs(const std::string& path)>;

    // Creates `directory` (mode DIR_MODE less the umask, missing parents with the
    // default mode) when nothing exists there, then throws BaseCustomException
    // "Not enough space on DIRECTORY" when f_bavail * f_frsize < min_space.
    // Errors while creating the folder or reading the statistics pass through as
    // base::fs::OsError.
    static void execute(const std::string& directory, std::int64_t min_space);
    static void execute(const std::string& directory, std::int64_t min_space, const StatvfsReader& read_statvfs);

    // statvfs(2).
    static struct statvfs statvfs_of(const std::string& path);
};

}  // namespace vx::cli
