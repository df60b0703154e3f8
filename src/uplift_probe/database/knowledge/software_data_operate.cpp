/*
 * Resolves a requirement name to packages of one distribution, working out the primary database
 * path anew on each call. The two name lookups differ only in the table that supplies the
 * candidates; best_package then ranks them and location_of turns the winner into a file name. The
 * data lookup does no ranking and returns a record for every matching provides row.
 */
#include "uplift_probe/database/knowledge/software_data_operate.hpp"

#include <cstdint>
#include <optional>

#include "base/text.hpp"
#include "common/constants/paths.hpp"
#include "uplift_probe/database/lookup/sqlite_primary_files_base_op.hpp"
#include "uplift_probe/database/lookup/sqlite_primary_packages_base_op.hpp"
#include "uplift_probe/database/lookup/sqlite_primary_provides_base_op.hpp"
#include "uplift_probe/tool/utils.hpp"

namespace vx::probe::knowledge {

using database::Row;
using database::SqlitePrimaryFilesBaseOp;
using database::SqlitePrimaryPackagesBaseOp;
using database::SqlitePrimaryProvidesBaseOp;

// Packages/a-1.rpm becomes a-1.rpm; a location without that text comes back unchanged.
std::string package_file_name(const std::string& location_href) {
    return base::text::replace(location_href, "Packages/", "");
}

namespace {

// The key with the most provides rows; a tie keeps the earlier candidate.
std::optional<std::int64_t> best_package(const std::string& db_path, const std::vector<Row>& candidates) {
    const SqlitePrimaryProvidesBaseOp provides(db_path);
    std::int64_t best_count = 0;
    std::optional<std::int64_t> best_key;
    for (const Row& row : candidates) {
        const auto key = row[0].int_or_null();
        if (!key)
            continue;
        // This runs one query per candidate row, so a key listed twice is counted twice, but its
        // equal count cannot displace the first.
        const std::int64_t count = provides.count_record_num_by_pkgkey(*key);
        // Starting from 0 with a strict comparison means a package without provides rows is never
        // chosen. For counts 2, 7, 7 the second candidate wins.
        if (best_count < count) {
            best_count = count;
            best_key = key;
        }
    }
    return best_key;
}

// No key, no location and an empty location all end as "", so callers have a single not-found
// value to test.
std::string location_of(const std::string& db_path, std::optional<std::int64_t> key) {
    if (!key)
        return "";
    const auto location = SqlitePrimaryPackagesBaseOp(db_path).find_location_href_by_pkgkey(*key);
    if (!location || location->empty())
        return "";
    return package_file_name(*location);
}

}  // namespace

SoftwareDataOperate::SoftwareDataOperate(std::filesystem::path database_dir) : database_dir_(std::move(database_dir)) {}
SoftwareDataOperate::SoftwareDataOperate() : database_dir_(std::string(common::DATABASE_DIR)) {}

// The root folder comes from the object, so handlers over different roots can exist side by side.
std::string SoftwareDataOperate::primary_path(const std::string& os_name, const std::string& arch) const {
    return get_db_path(os_name, arch, "primary", database_dir_);
}

std::string SoftwareDataOperate::get_software_name_from_provides(const std::string& require_name,
                                                                 const std::string& os_name,
                                                                 const std::string& arch) const {
    const std::string db_path = primary_path(os_name, arch);
    const auto candidates = SqlitePrimaryProvidesBaseOp(db_path).find_pkgkey_by_name(require_name);
    return location_of(db_path, best_package(db_path, candidates));
}

std::string SoftwareDataOperate::get_software_name_from_files(const std::string& require_name,
                                                              const std::string& os_name,
                                                              const std::string& arch) const {
    const std::string db_path = primary_path(os_name, arch);
    // The files table only supplies the candidates; they are still ranked by provides rows, so a
    // package that lists the path but provides nothing is passed over.
    const auto candidates = SqlitePrimaryFilesBaseOp(db_path).find_pkgkey_by_name(require_name);
    return location_of(db_path, best_package(db_path, candidates));
}

std::pair<bool, base::json::Value> SoftwareDataOperate::get_software_data_from_provides(const std::string& require_name,
                                                                                        const std::string& os_name,
                                                                                        const std::string& arch) const {
    const std::string db_path = primary_path(os_name, arch);
    const auto rows = SqlitePrimaryProvidesBaseOp(db_path).find_all_by_name(require_name);
    const SqlitePrimaryPackagesBaseOp packages(db_path);
    base::json::Value records = base::json::Value::array();
    // An absent epoch, version or release becomes JSON null, which keeps it distinct from an empty
    // string.
    auto text_or_null = [](const std::optional<std::string>& value) {
        return value ? base::json::Value(*value) : base::json::Value(nullptr);
    };
    for (const auto& row : rows) {
        std::string name;
        // A row without a key or location still yields a record, with software_name "", so the
        // records match the rows in number and order.
        if (const auto key = row.pkgKey()) {
            const auto location = packages.find_location_href_by_pkgkey(*key);
            if (location && !location->empty())
                name = package_file_name(*location);
        }
        base::json::Value record = base::json::Value::object();
        record["software_name"] = name;
        record["epoch"] = text_or_null(row.epoch());
        record["version"] = text_or_null(row.version());
        record["release"] = text_or_null(row.release());
        records.push_back(std::move(record));
    }
    // The flag tells whether rows matched, not whether a package name was resolved: one row
    // without a location gives true and a record with an empty name. No match gives false and an
    // empty array.
    return {!rows.empty(), std::move(records)};
}

}  // namespace vx::probe::knowledge
