// Start-up check that a front end's output folder exists and has enough free space.
#pragma once

#include <cstdint>
#include <string>

#include "base/fs.hpp"
#include "command_line/env_checkers/base_checker.hpp"

namespace vx::cli {

class DirectoryStoreChecker : public BaseChecker {
  public:
    // Reads the statistics of the file system holding a path (base::fs::fs_usage); throws
    // base::fs::OsError.
    using StatvfsReader = base::fs::FsUsageReader;

    // Creates `directory` (mode DIR_MODE less the umask, missing parents with the
    // default mode) when nothing exists there, then throws BaseCustomException
    // "Not enough space on DIRECTORY" when the available bytes (f_bavail * f_frsize) are fewer
    // than min_space.
    // Errors while creating the folder or reading the statistics pass through as
    // base::fs::OsError.
    static void execute(const std::string& directory, std::int64_t min_space);
    static void execute(const std::string& directory, std::int64_t min_space, const StatvfsReader& read_statvfs);
};

}  // namespace vx::cli
