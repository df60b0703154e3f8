/*
 * Makes sure the output folder exists before measuring its file system, with a replaceable reader
 * supplying the statistics.
 */
#include "command_line/env_checkers/directory_store_checker.hpp"

#include "base/fs.hpp"
#include "common/constants/configs.hpp"
#include "common/exception.hpp"

namespace vx::cli {

void DirectoryStoreChecker::execute(const std::string& directory, std::int64_t min_space) {
    execute(directory, min_space, [](const std::string& path) { return base::fs::fs_usage(path); });
}

void DirectoryStoreChecker::execute(const std::string& directory, std::int64_t min_space,
                                    const StatvfsReader& read_statvfs) {
    if (!base::fs::exists(directory))
        base::fs::makedirs(directory, common::DIR_MODE);
    const std::uint64_t free_space = read_statvfs(directory).available();
    // A min_space of 0 or less turns the check off; without that test, -1 would convert to a huge
    // unsigned number. Exactly min_space bytes is enough.
    if (min_space > 0 && free_space < static_cast<std::uint64_t>(min_space))
        throw common::BaseCustomException("Not enough space on " + directory);
}

}  // namespace vx::cli
