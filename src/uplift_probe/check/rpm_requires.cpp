// The package requirement list: the target repository's "rpm" package and
// every package that its requires need, for the minimal system of the
// pre-upgrade stage.

#include <utility>

#include "common/logger_generator.hpp"
#include "uplift_probe/check/software_check.hpp"

namespace vx::probe::check {

namespace json = base::json;

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

constexpr std::string_view RPM_PACKAGE = "rpm";

}  // namespace

void SoftwareCheck::_collect_rpm_requires() {
    const std::string pkg_name(RPM_PACKAGE);
    std::vector<RowsAndDatabase> db_results;
    for (const std::string& db_path : dest_data.find_file_by_suffix(std::string(DestDatabaseOperate::PRIMARY_SQLITE))) {
        std::vector<database::PrimaryPackages> rows;
        // Only a package this host can install may build its minimal system.
        for (auto& row : SqliteDatabaseOp::search_all_packages_by_name(pkg_name, db_path)) {
            if (!_check_package_invalid(row))
                rows.push_back(std::move(row));
        }
        if (!rows.empty())
            db_results.emplace_back(std::move(rows), db_path);
    }
    const std::vector<RowAndDatabase> sorted = _sort_package_info(db_results);
    if (sorted.empty()) {
        LOG().warning("can not find " + pkg_name + " in the database");
        return;
    }
    _find_requires_for_item(sorted.front().first, sorted.front().second);
}

void SoftwareCheck::_find_requires_for_item(const database::PrimaryPackages& data, const std::string& db_path) {
    ProvidesMap pkg_provides;
    const std::string name = version::base_name(data.location_href().value_or(""));
    SoftwareCollectData record = _collect_package_data_from_database(name, data.pkgKey().value_or(0), db_path);
    _update_provides(pkg_provides, record);

    Trie own_files;
    own_files.add(record.get("files"));
    own_files.add(record.get("main_docs"));
    std::swap(files, own_files);

    PackageDataMap pkg_info;
    pkg_info.insert_or_assign(name, std::move(record));
    UnmetRequire unmet;
    bool complete = false;
    try {
        complete = _check_and_resolve_package_require(pkg_info, ProvidesMap(), pkg_provides, &unmet);
    } catch (...) {
        std::swap(files, own_files);
        throw;
    }
    std::swap(files, own_files);

    json::Value deps = json::Value::array();
    for (const auto& [key, value] : pkg_info)
        deps.push_back(key);
    rpm_deps = std::move(deps);

    if (!complete) {
        // The list misses what the unmet require would have brought: say so where it is read.
        LOG().warning("package requirement list of " + name + " is incomplete: " + unmet.pkg_name + " requires " +
                      unmet.require + ", which no target package provides");
        check_result.add_error_information({"rpm_deps", name, unmet.pkg_name + " require: " + unmet.require,
                                            std::string(CheckResultData::REQUIRE_MISSING), CheckResultData::MEDIUM});
    }
}

}  // namespace vx::probe::check
