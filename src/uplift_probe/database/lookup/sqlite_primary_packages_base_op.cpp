/*
 * Looks up package keys, locations and versions in the packages table. The two location lookups
 * differ only in their condition and share one helper, while the bulk listing reads the whole
 * table. That listing strips a leading folder, so a stripped entry no longer equals the stored
 * location that find_pkgkey_by_location_href compares with.
 */
#include "uplift_probe/database/lookup/sqlite_primary_packages_base_op.hpp"

#include "uplift_probe/database/connector/sqlite_db_connector.hpp"
#include "uplift_probe/database/model/primary_packages.hpp"

namespace vx::probe::database {

namespace {

// The slash belongs to the prefix, so "Packages-old/a.rpm" would stay whole.
constexpr std::string_view kPackagesPrefix = "Packages/";

// Takes the condition by value so that it can be moved into the query.
std::optional<std::string> first_location(const std::string& db_path, Condition condition) {
    Session session = SqliteDBConnector(db_path).enter();
    auto row = session.query_columns<PrimaryPackages>({"location_href"}).filter(std::move(condition)).first();
    if (!row)
        return std::string();
    return (*row)[0].text_or_null();
}

}  // namespace

std::int64_t SqlitePrimaryPackagesBaseOp::find_pkgkey_by_location_href(const std::string& location_href) const {
    Session session = SqliteDBConnector(db_path_).enter();
    auto row = session.query_columns<PrimaryPackages>({"pkgKey"}).filter(equal("location_href", location_href)).first();
    if (!row)
        return -1;
    // A NULL key gives the same -1 as a missing row.
    return (*row)[0].int_or_null().value_or(-1);
}

std::optional<std::string> SqlitePrimaryPackagesBaseOp::find_location_href_by_pkgkey(std::int64_t pkg_key) const {
    return first_location(db_path_, equal("pkgKey", pkg_key));
}

std::optional<std::string> SqlitePrimaryPackagesBaseOp::find_location_href_by_name(const std::string& name) const {
    return first_location(db_path_, equal("name", name));
}

std::vector<Row> SqlitePrimaryPackagesBaseOp::find_all_by_name(const std::string& name) const {
    Session session = SqliteDBConnector(db_path_).enter();
    // This list fixes the positions in each returned row: 0 is pkgKey, 1 is epoch, 2 is version.
    return session.query_columns<PrimaryPackages>({"pkgKey", "epoch", "version"}).filter(equal("name", name)).all();
}

std::vector<std::string> SqlitePrimaryPackagesBaseOp::find_all_location_href() const {
    Session session = SqliteDBConnector(db_path_).enter();
    auto rows = session.query_columns<PrimaryPackages>({"location_href"}).all();
    std::vector<std::string> locations;
    locations.reserve(rows.size());
    for (const auto& row : rows) {
        // A NULL throws here, so one such row ends the whole listing.
        const std::string& location = row[0].as_text();
        // Only the leading repository folder goes; a later "Packages/" is part of the name.
        if (location.starts_with(kPackagesPrefix)) {
            // The prefix has 9 characters, so "Packages/a/b.rpm" becomes "a/b.rpm".
            locations.push_back(location.substr(kPackagesPrefix.size()));
        } else {
            locations.push_back(location);
        }
    }
    return locations;
}

}  // namespace vx::probe::database
