/*
 * Finds the package file for a name by ranking its providers by their number of provides rows and
 * then reading the winner's location. The public search runs this once for the plain name and, if
 * the result does not suit, once more for the 64-bit form.
 */
#include "uplift_probe/database/knowledge/rpm_package_name_op.hpp"

#include "base/text.hpp"
#include "uplift_probe/database/knowledge/software_data_operate.hpp"
#include "uplift_probe/database/lookup/sqlite_primary_packages_base_op.hpp"
#include "uplift_probe/database/lookup/sqlite_primary_provides_base_op.hpp"

namespace vx::probe::knowledge {

std::string RpmPackageNameOp::search_package_name_by_file(const std::string& db_path, const std::string& name) {
    std::string result = _search_software_by_file(db_path, name);
    if (!result.empty() && !base::text::endswith(result, ".i686.rpm"))
        return result;
    // For libx.so.1 this asks for libx.so.1()(64bit). Its result stands even when empty, so an
    // i686 answer from the first search is not returned.
    return _search_software_by_file(db_path, name + "()(64bit)");
}

std::string RpmPackageNameOp::_search_software_by_file(const std::string& db_path, const std::string& name) {
    const database::SqlitePrimaryProvidesBaseOp provides(db_path);
    std::int64_t best_count = 0;
    // With no usable candidate, -1 itself goes to the location lookup.
    std::int64_t best_key = -1;
    for (const auto& row : provides.find_pkgkey_by_name(name)) {
        const auto key = row[0].int_or_null();
        if (!key)
            continue;
        const std::int64_t count = provides.count_record_num_by_pkgkey(*key);
        // Strictly less, so among counts 3, 5, 5 the first 5 wins.
        if (best_count < count) {
            best_count = count;
            best_key = *key;
        }
    }
    return _search_location_href_by_pkg_key(db_path, best_key);
}

std::string RpmPackageNameOp::_search_location_href_by_pkg_key(const std::string& db_path, std::int64_t pkg_key) {
    const auto location = database::SqlitePrimaryPackagesBaseOp(db_path).find_location_href_by_pkgkey(pkg_key);
    if (!location || location->empty())
        return "";
    return package_file_name(*location);
}

}  // namespace vx::probe::knowledge
