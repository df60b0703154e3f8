// The file-system snapshot: the names of the files and folders below "/boot", "/etc", "/usr",
// "/var" and "/run" (names only: no sizes, times, owners, modes or contents), one snapshot file
// per root ("boot", "etc", ...), and their comparison. Folders named in IGNORE_DIRS (normalised,
// matched as whole paths) are neither walked nor compared. The whole collection has a time limit
// of 300 seconds, tested at every folder the walk visits.
#pragma once

#include <chrono>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "checker/base_checker.hpp"
#include "checker/time_limit.hpp"

namespace vx::checker {

inline constexpr std::chrono::seconds FILE_SYSTEM_TIME_LIMIT{300};

class FileSystemChecker : public BaseChecker {
  public:
    // check_dirs the five roots; ignore_dirs IGNORE_DIRS as it stands now, normalised.
    FileSystemChecker();

    // Each path normalised lexically (os.path.normpath): "/run/lock/" and "/run//lock" give
    // "/run/lock"; same length and order.
    static PatternList deal_dirs(const PatternList& ignore_dirs);

    // Walks the roots in order and writes one snapshot file each into `save_dir`. When the time
    // limit runs out, the files of the roots done so far stay and TimeoutException with the advice
    // to exclude a large folder is thrown, its cause "Time is up!".
    void collect(const std::string& save_dir) override;
    // The walks and writes themselves, stopping with TimeoutException("Time is up!") at the first
    // folder or write after `deadline`.
    void deal_collect_exception(const std::string& save_dir, const Deadline& deadline);

    // {"pre_name": path, "post_name": ""} for a name missing in the target, the mirror image for
    // one added there; per root and level the missing ones, then the added ones, then what lies
    // below the names in both. A missing or added folder gives one entry, for itself.
    Value check(const std::string& src_dir, const std::string& target_dir) override;
    void _check_dict(const Value& src_data, const Value& target_data, Value& result, const std::string& pre_dir) const;

    // Records the visited folder `dir_path` (a path of the host) and its file names in buff.
    void _write(const std::string& dir_path, const std::vector<std::string>& files_name);
    // Removes from `dirs` the subfolders of `dir_path` that ignore_dirs names.
    void _ignore_dirs(const std::string& dir_path, std::vector<std::string>& dirs) const;

    std::vector<std::string> check_dirs{"/boot", "/etc", "/usr", "/var", "/run"};
    PatternList ignore_dirs;
    // The limit of collect and the clock it is measured on (tests shorten both).
    std::chrono::seconds time_limit = FILE_SYSTEM_TIME_LIMIT;
    Deadline::Now clock;

  private:
    std::unordered_set<std::string> ignored_;
    // The map of each folder recorded in buff so far, by its path.
    std::unordered_map<std::string, Value::object_t*> folders_;
};

}  // namespace vx::checker
