/*
 * Maps the level text to one of two check classes and runs the one chosen. Building a check
 * already gathers its facts, so errors can come from the construction as well as from the run.
 */
#include "collect/pkgfile_setting/config_check_factory.hpp"

#include <utility>

#include "base/text.hpp"
#include "collect/pkgfile_setting/config_check_file.hpp"
#include "collect/pkgfile_setting/config_check_package.hpp"

namespace vx::collect::pkgfile_setting {

ConfigCheckFactory::ConfigCheckFactory(std::string check_result_path_, std::string pkg_dir_, std::string level_,
                                       CheckPlaces places_)
    : check_result_path(std::move(check_result_path_)),
      pkg_dir(std::move(pkg_dir_)),
      level(std::move(level_)),
      places(std::move(places_)) {}

// The comparison is exact, so "Package" gives null just as an unknown word does.
std::unique_ptr<ConfigFileCheck> ConfigCheckFactory::create_setting_probe() const {
    if (level == PACKAGE_LEVEL)
        return std::make_unique<ConfigCheckPackage>(check_result_path, pkg_dir, places);
    if (level == FILE_LEVEL)
        return std::make_unique<ConfigCheckFile>(check_result_path, pkg_dir, places);
    return nullptr;
}

void ConfigCheckFactory::run() const {
    // This test has to name the same levels as create_setting_probe, because its result is
    // dereferenced below without a null test. It also refuses a wrong level before any facts are
    // gathered.
    if (level != PACKAGE_LEVEL && level != FILE_LEVEL) {
        throw ConfigCheckError("Unknown level " + base::text::repr(level) +
                               " of rpm-config-collect (-t): choose \"package\" or \"file\"; "
                               "config_result.json is not written.");
    }
    create_setting_probe()->run();
}

}  // namespace vx::collect::pkgfile_setting
