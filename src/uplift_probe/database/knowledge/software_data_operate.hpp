#pragma once

// The package of one distribution's primary database in the knowledge database
// that satisfies a requirement name (a capability or a file path).

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace vx::probe::knowledge {

// Every "Packages/" of a location taken out: the package file name.
std::string package_file_name(const std::string& location_href);

class SoftwareDataOperate {
  public:
    // The knowledge database root whose <os>/<arch>/primary folder is searched.
    explicit SoftwareDataOperate(std::filesystem::path database_dir);
    SoftwareDataOperate();

    // Package file name of the package with the most provides rows among those
    // that provide `require_name`; "" when none.
    std::string get_software_name_from_provides(const std::string& require_name, const std::string& os_name,
                                                const std::string& arch) const;
    // The same choice among the packages whose files rows list the path.
    std::string get_software_name_from_files(const std::string& require_name, const std::string& os_name,
                                             const std::string& arch) const;
    // (found, one record per provides row of the name: {"software_name",
    // "epoch", "version", "release"}, the version data of the row itself).
    std::pair<bool, base::json::Value> get_software_data_from_provides(const std::string& require_name,
                                                                       const std::string& os_name,
                                                                       const std::string& arch) const;

  private:
    std::string primary_path(const std::string& os_name, const std::string& arch) const;
    std::filesystem::path database_dir_;
};

}  // namespace vx::probe::knowledge
