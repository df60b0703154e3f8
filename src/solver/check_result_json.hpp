// The solver check result file: its record and its exact text.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace vx::solver {

struct SolverCheckResult {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    using Lists = std::vector<std::pair<std::string, std::vector<std::string>>>;

    // count_info
    long src_to_dest_pkg_num = 0;
    long src_post_delete_pkg_num = 0;
    long src_pre_delete_pkg_num = 0;
    long dest_extra_install_pkg_num = 0;
    long dest_pkg_num = 0;
    long src_pkg_num = 0;

    Pairs src_pre_delete_pkg;  // package -> problem text
    std::vector<std::string> src_post_delete_pkg;
    Lists src_to_dest_pkg;    // installed package -> its successors
    Lists src_to_qzpkgs_pkg;  // installed package -> its best-rule candidates
    std::vector<std::string> dest_extra_install_pkg;
    Pairs dest_low_version_pkg;  // installed package -> target package
};

// How the file writes its string literals: '"', '\\' and control characters
// escaped as CPython's json module does, UTF-8 unchanged, and a byte that is
// not part of valid UTF-8 as \u00XX (its Latin-1 reading), so that the file
// always parses.
inline const base::json::DumpOptions kCheckResultStrings{
    .ensure_ascii = false, .invalid_utf8 = base::json::DumpOptions::InvalidUtf8::Latin1Escape};

// The whole file text, ending in "}" without a newline.
std::string render_check_result(const SolverCheckResult& result);

}  // namespace vx::solver
