#pragma once

// Moves every entry of one folder into another, one `mv` per entry, through the
// download runner (each with a limit of 120 s).

#include <string>

namespace vx::probe::download {

inline constexpr double MV_TIMEOUT_SECONDS = 120;

// True when every entry of `src_dir` (hidden ones included, in listing order)
// is now in `dest_dir`, also when there was none. A missing folder is logged
// as "<path> is not exists" (src_dir first) and gives false with nothing moved.
// A move that fails gives false after the entries already moved have been put
// back into `src_dir`, so that a failed call leaves both folders as they were.
// A `src_dir` that cannot be listed raises vx::base::fs::OsError.
bool mv_files(const std::string& src_dir, const std::string& dest_dir);

}  // namespace vx::probe::download
