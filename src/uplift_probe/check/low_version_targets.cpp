// The solver's low-version packages: installed packages for which the target
// offers nothing newer get the target package planned, with its requires.

#include <string>

#include "common/logger_generator.hpp"
#include "uplift_probe/check/selection_support.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/tool/utils.hpp"

namespace vx::probe::check {

namespace json = base::json;

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

}  // namespace

void SoftwareCheck::_analyse_low_version_packages() {
    LOG().info("check low version packages requires...");
    const SqliteDatabaseOp::ReadCache read_cache;
    const json::Value& low = libsolv_check_result.map_or_empty("dest_low_version_pkg");
    if (low.empty())
        return;
    // The mapping holds still over the whole loop: its planned names are gathered once.
    const PlannedNamesScope planned_names(*this);
    const json::Value& upgraded = libsolv_check_result.map_or_empty("src_to_dest_pkg");
    for (auto it = low.begin(); it != low.end(); ++it) {
        const std::string src = it.key();
        if (src_reserved_pkg.contains(src) || upgraded.contains(src))
            continue;
        const std::string target = it.value().is_string() ? it.value().get<std::string>() : text_form(it.value());
        const std::string name = _get_package_short_name(target);
        if (const std::string* planned = dest_pkg_short_names.find(name)) {
            check_result.dest_low_version_pkg().push_back(json::Value::array({src, *planned}));
            continue;
        }
        const std::string file = add_rpm_after_package_name(target);
        const PackageLocation location = _search_pkg_info_by_pkg_name(file);
        if (location.pkg_name.empty() || location.primary_db_path.empty() || !location.pkg_key) {
            // Planning a file that no repository holds would only fail the download later.
            LOG().info("can not find package " + file + " in database");
            check_result.add_error_information({.src_pkg_name = src,
                                                .dest_pkg_name = file,
                                                .conflict_details = "can not find package " + file + " in database",
                                                .conflict_type = std::string(CheckResultData::REQUIRE_MISSING),
                                                .level = CheckResultData::MEDIUM});
            continue;
        }
        check_result.dest_low_version_pkg().push_back(json::Value::array({src, file}));
        _check_requires_and_add_packages(*location.pkg_key, location.primary_db_path, file,
                                         {json::Value(std::string(LOW_VERSION_REASON))});
    }
    LOG().info("check low version packages requires finished");
}

}  // namespace vx::probe::check
