#pragma once
// Where the tests find the source tree, the build folder and the real sample
// packages that sit beside the checkout (../shared/realdata).
#include <cstdlib>
#include <filesystem>

namespace vx::test {

inline std::filesystem::path source_dir() {
    if (const char* env = std::getenv("VX_SOURCE_DIR"); env && *env)
        return env;
#ifdef VX_SOURCE_DIR
    return VX_SOURCE_DIR;
#else
    return std::filesystem::current_path();
#endif
}

inline std::filesystem::path binary_dir() {
    if (const char* env = std::getenv("VX_BINARY_DIR"); env && *env)
        return env;
#ifdef VX_BINARY_DIR
    return VX_BINARY_DIR;
#else
    return std::filesystem::current_path();
#endif
}

// The real packages built elsewhere: $VX_REALDATA_DIR, else ../shared/realdata
// beside the source tree.
inline std::filesystem::path realdata_dir() {
    if (const char* env = std::getenv("VX_REALDATA_DIR"); env && *env)
        return env;
    return source_dir().parent_path() / "shared" / "realdata";
}

inline std::filesystem::path sandbox_tool() {
    return source_dir() / "tests" / "sandbox" / "run";
}

}  // namespace vx::test
