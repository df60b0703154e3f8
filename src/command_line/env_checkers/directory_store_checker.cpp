#include "command_line/env_checkers/directory_store_checker.hpp"

#include <cerrno>

#include "base/fs.hpp"
#include "common/constants/configs.hpp"
#include "common/exception.hpp"

namespace vx::cli {

struct statvfs DirectoryStoreChecker::statvfs_of(const std::string& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) {
        const int err = errno;
        throw base::fs::OsError(err, path);
    }
    return st;
}

void DirectoryStoreChecker::execute(const std::string& directory, std::int64_t min_space) {
    execute(directory, min_space, &DirectoryStoreChecker::statvfs_of);
}

void DirectoryStoreChecker::execute(const std::string& directory, std::int64_t min_space,
                                    const StatvfsReader& read_statvfs) {
    if (!base::fs::exists(directory))
        base::fs::makedirs(directory, common::DIR_MODE);
    const struct statvfs st = read_statvfs(directory);
    const auto free_space = static_cast<unsigned __int128>(st.f_bavail) * st.f_frsize;
    if (min_space > 0 && free_space < static_cast<unsigned __int128>(min_space))
        throw common::BaseCustomException("Not enough space on " + directory);
}

}  // namespace vx::cli
