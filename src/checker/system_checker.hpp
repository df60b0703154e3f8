// The driver of the host snapshot: system-info-collect records one phase of the host (one folder
// per phase below the output folder), system-info-compare compares the phase "prior_uplift" with
// the phase "rollback" and writes the verdict, "pass" or "failed", with every checker's
// differences, to "compatibility_check.json" in the working folder.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "checker/base_checker.hpp"

namespace vx::checker {

inline constexpr const char* COMPATIBILITY_CHECK_FILE = "compatibility_check.json";

class SystemChecker {
  public:
    using Factory = std::function<std::unique_ptr<BaseChecker>()>;

    // checker_list: "filesystem", "rpm", "config", "kernel", "service", in this order.
    SystemChecker();

    // Appends the -i rules to the ignore lists (parse_ignore_rules): throws
    // std::invalid_argument, changing nothing, when it is malformed.
    static void init_config(const std::optional<std::string>& ignores);

    // Makes the phase folder (`save_dir` joined with `collect_type`, DIR_MODE, missing parents
    // with the default mode) and runs every checker's collect into it; then logs "collection
    // completed!". The first failure of a checker ends it.
    void collect(const std::string& collect_type, const std::string& save_dir);

    // Extends the ignore lists first, then runs every checker's check on the phases
    // "prior_uplift" and "rollback" of `save_dir`, logs the verdict and writes
    // compatibility_check.json (replaced atomically, FILE_MODE). A checker that cannot read its
    // snapshots ends it before anything is written; so does a result file that cannot be written.
    void check_after_rollback(const std::string& save_dir, const std::optional<std::string>& ignores);

    // The name and the maker of each checker, in the order both operations run them.
    std::vector<std::pair<std::string, Factory>> checker_list;
};

}  // namespace vx::checker
