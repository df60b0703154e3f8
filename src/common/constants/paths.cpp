/*
 * Moves a fixed absolute path below another root.
 */
#include "common/constants/paths.hpp"

namespace vx::common {

std::filesystem::path rooted(const std::filesystem::path& root, std::string_view absolute_path) {
    if (root.empty())
        return std::filesystem::path(absolute_path);
    std::string_view relative = absolute_path;
    // An absolute right-hand side would make operator/ drop root, so every leading slash goes
    // first.
    while (!relative.empty() && relative.front() == '/')
        relative.remove_prefix(1);
    return root / relative;
}

}  // namespace vx::common
