// File modes read from rpm headers that libsolv holds.
#pragma once

#include <cstdint>

namespace vx::solver {

inline constexpr unsigned kFolderMode = 040755;    // drwxr-xr-x
inline constexpr unsigned kSymlinkMode = 0120777;  // lrwxrwxrwx

// The 16-bit rpm file mode of `path` in the header (a libsolv rpm handle),
// 0 when the header lists no such file.
unsigned GetPathMode(void* rpm_head, const char* path);

}  // namespace vx::solver
