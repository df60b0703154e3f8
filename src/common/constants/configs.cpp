/*
 * Looks up excluded folders by distribution, then by major release.
 */
#include "common/constants/configs.hpp"

namespace vx::common {

NameList excluded_directories(std::string_view distribution_id, std::string_view version) {
    const auto* releases = EXCLUDED_DIRECTORIES.find(distribution_id);
    if (!releases)
        return {};
    // Without a dot, find gives npos and the whole version stays: "6" and "6.10" both look up "6".
    std::string_view major = version.substr(0, version.find('.'));
    const auto* folders = releases->find(major);
    return folders ? *folders : NameList();
}

}  // namespace vx::common
