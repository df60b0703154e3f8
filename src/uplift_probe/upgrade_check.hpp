#pragma once

// The upgrade check of one source host: the collected data come from an offline
// collection archive (-o, unpacked with the secure extraction into the process's
// work folder and searched depth first) or from a collection run here; the job
// identifier goes onto the upgrade-check log; the shared check configuration is
// set for the first candidate source OS name that has a knowledge database; then
// the software, compatibility and hardware checks run for the collect types the
// collection names, and the modes of the result trees are set.
//
// Failures pass to the caller: BaseCustomException "Data <path> error" for an
// archive name not ending in ".tar.gz", the extraction's errors (members or
// links leaving the folder are refused), "no base_info.json in the offline
// collect data <path>" for an archive without a collection description, and
// "database for ['a', 'b'] not exists" when no candidate name has a database.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/constants/paths.hpp"
#include "uplift_probe/check/package_data.hpp"
#include "uplift_probe/compat/hardware_compat_check.hpp"

namespace vx::probe {

class UpgradeCheck {
  public:
    struct Options {
        std::string repo_sources{};
        std::string reserved_packages{};
        std::string business_packages{};
        std::string other_os_data{};
        std::string target_os_name{};
        std::string relationship{};
        std::string os_name{};
        int schema = 1;
        // The fixed places, for tests and tools.
        std::string uplift_probe_dir = std::string(common::UPLIFT_PROBE_DIR);
        std::string uplift_probe_debug_dir = std::string(common::UPLIFT_PROBE_DEBUG_DIR);
        std::string database_dir = std::string(common::DATABASE_DIR);
        std::string config_dir = std::string(common::VL_CONFIG_CONFIG_DIR);
    };
    using CollectResults = std::variant<check::PackageDataMap, compat::HardwareConfigData>;

    explicit UpgradeCheck(Options options);

    void run();
    void _load_src_collect_results();
    void _load_other_os_data();
    // The source packages' records for the software check: taken out of src_collect_results when
    // no later check of the collection types reads them, else a copy.
    check::PackageDataMap _packages_for_software_check(const std::vector<std::string>& collect_type);
    // The line logged before "database for [...] not exists": what was looked for, where, and
    // the sources and targets whose databases are installed there.
    std::string missing_database_hint(const std::vector<std::string>& candidates, const std::string& arch,
                                      const std::string& refusal) const;

    std::string repo_sources;
    std::string reserved_packages;
    std::string business_packages;
    std::string other_os_data;
    CollectResults src_collect_results;
    std::optional<check::CollectTypeData> src_base_info;
    std::optional<std::string> src_solv_path;
    std::string target_os_name;
    std::string relationship_files;
    std::string os_name;
    int schema = 1;

  private:
    Options options_;
};

// The first file named `name` in a depth-first walk of `top` (each folder's own
// entries before its sub-folders, sub-folders in listing order, links not
// entered); no value when there is none.
std::optional<std::string> find_first_file(const std::string& top, const std::string& name);

}  // namespace vx::probe
