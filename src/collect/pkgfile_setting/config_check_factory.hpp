// The entry of `Velantrimox-client rpm-config-collect`: builds the check of the requested level
// ("package" or "file") and runs it; the check writes config_result.json.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "collect/pkgfile_setting/config_file_check.hpp"

namespace vx::collect::pkgfile_setting {

class ConfigCheckFactory {
  public:
    static constexpr std::string_view PACKAGE_LEVEL = "package";
    static constexpr std::string_view FILE_LEVEL = "file";

    // Stores the three values; checks nothing.
    ConfigCheckFactory(std::string check_result_path, std::string pkg_dir, std::string level, CheckPlaces places = {});

    // The check of `level` (exact text), its facts gathered; null for any other level.
    std::unique_ptr<ConfigFileCheck> create_setting_probe() const;

    // Builds the check once and runs it once. ConfigCheckError for a level other than "package"
    // and "file"; the check's errors pass out. Nothing is written on any error.
    void run() const;

    std::string check_result_path;
    std::string pkg_dir;
    std::string level;
    CheckPlaces places;
};

}  // namespace vx::collect::pkgfile_setting
