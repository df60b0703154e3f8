#pragma once

// The package file of a primary database that provides a file or library
// name, with one retry in the 64-bit capability form.

#include <cstdint>
#include <string>

namespace vx::probe::knowledge {

class RpmPackageNameOp {
  public:
    // The provider of `name`; when that is "" or an i686 package file, the
    // provider of `name` + "()(64bit)" instead.
    static std::string search_package_name_by_file(const std::string& db_path, const std::string& name);
    // The provider with the most provides rows among those of exactly `name`.
    static std::string _search_software_by_file(const std::string& db_path, const std::string& name);
    static std::string _search_location_href_by_pkg_key(const std::string& db_path, std::int64_t pkg_key);
};

}  // namespace vx::probe::knowledge
