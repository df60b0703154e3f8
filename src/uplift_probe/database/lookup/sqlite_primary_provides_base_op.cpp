/*
 * Queries the provides table by name, by name and version, or by package key. Mapped records serve
 * callers that need whole entries, while the key lookups select a single column and differ in
 * whether they unpack it into integers.
 */
#include "uplift_probe/database/lookup/sqlite_primary_provides_base_op.hpp"

#include "uplift_probe/database/connector/sqlite_db_connector.hpp"

namespace vx::probe::database {

std::vector<PrimaryProvides> SqlitePrimaryProvidesBaseOp::find_all_by_name(const std::string& name) const {
    Session session = SqliteDBConnector(db_path_).enter();
    return session.query<PrimaryProvides>().filter(equal("name", name)).all();
}

std::vector<std::int64_t> SqlitePrimaryProvidesBaseOp::find_pkg_key_by_name_and_version(
    const std::string& name, const std::string& version) const {
    Session session = SqliteDBConnector(db_path_).enter();
    // Both filters must hold, and the version is matched for equality, so "1.0" does not find
    // "1.0.0".
    auto rows = session.query_columns<PrimaryProvides>({"pkgKey"})
                    .filter(equal("name", name))
                    .filter(equal("version", version))
                    .all();
    std::vector<std::int64_t> keys;
    keys.reserve(rows.size());
    for (const auto& row : rows) {
        // Skipping NULL keys can leave fewer entries than were reserved.
        if (auto key = row[0].int_or_null())
            keys.push_back(*key);
    }
    return keys;
}

std::int64_t SqlitePrimaryProvidesBaseOp::count_record_num_by_pkgkey(std::int64_t pkg_key) const {
    Session session = SqliteDBConnector(db_path_).enter();
    // An unknown package gives 0, the same as a known one without rows.
    return session.query<PrimaryProvides>().filter(equal("pkgKey", pkg_key)).count();
}

std::vector<Row> SqlitePrimaryProvidesBaseOp::find_pkgkey_by_name(const std::string& name) const {
    Session session = SqliteDBConnector(db_path_).enter();
    // The raw rows keep NULL keys, unlike the integer list of find_pkg_key_by_name_and_version.
    return session.query_columns<PrimaryProvides>({"pkgKey"}).filter(equal("name", name)).all();
}

}  // namespace vx::probe::database
