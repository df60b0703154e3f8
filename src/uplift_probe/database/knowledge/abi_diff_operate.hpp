#pragma once

// The packages of a shared object on the source and the target system, and
// the changes of its binary interface between them, each with its advice text.

#include <string>
#include <utility>

#include "base/json.hpp"

namespace vx::probe::knowledge {

class AbiDiffOperate {
  public:
    // (found, [source package, target package, changes]). found is false when
    // neither system's so_id table knows the name; each change is the merged
    // so_diff entry (change type, file, function, ...) with the advice last.
    // A missing api_advice table (or another SQLite error of the advice query)
    // gives "" advice and one debug line per change.
    static std::pair<bool, base::json::Value> search_abi_diff_info(const std::string& so_name,
                                                                   const std::string& double_os_src_path,
                                                                   const std::string& double_os_target_path,
                                                                   const std::string& double_os_src_target_path);
};

}  // namespace vx::probe::knowledge
