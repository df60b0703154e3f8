#include "command_line/env_checkers/directory_store_checker.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/fs.hpp"
#include "common/constants/configs.hpp"
#include "common/exception.hpp"

namespace vx::cli {

namespace {

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// os.path.split
std::pair<std::string, std::string> split_path(const std::string& p) {
  const auto i = p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1;
  std::string head = p.substr(0, i);
  std::string tail = p.substr(i);
  if (!head.empty() && head.find_first_not_of('/') != std::string::npos)
    head.erase(head.find_last_not_of('/') + 1);
  return {head, tail};
}

// os.makedirs(name, mode): parents get the default mode, the umask applies to all.
void make_dirs(const std::string& name, mode_t mode) {
  auto [head, tail] = split_path(name);
  if (tail.empty()) std::tie(head, tail) = split_path(head);
  if (!head.empty() && !tail.empty() && !path_exists(head)) {
    try {
      make_dirs(head, 0777);
    } catch (const base::fs::OsError& e) {
      if (e.errnum() != EEXIST) throw;
    }
    if (tail == ".") return;
  }
  if (::mkdir(name.c_str(), mode) != 0) {
    const int err = errno;
    throw base::fs::OsError(err, name);
  }
}

}  // namespace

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
  if (!path_exists(directory)) make_dirs(directory, common::DIR_MODE);
  const struct statvfs st = read_statvfs(directory);
  const auto free_space = static_cast<unsigned __int128>(st.f_bavail) * st.f_frsize;
  if (min_space > 0 && free_space < static_cast<unsigned __int128>(min_space))
    throw common::BaseCustomException("Not enough space on " + directory);
}

}  // namespace vx::cli
