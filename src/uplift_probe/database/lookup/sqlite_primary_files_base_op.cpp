/*
 * Two lookups use the same exact path filter and differ in their result: mapped records or bare
 * key rows.
 */
#include "uplift_probe/database/lookup/sqlite_primary_files_base_op.hpp"

#include "uplift_probe/database/connector/sqlite_db_connector.hpp"

namespace vx::probe::database {

std::vector<PrimaryFiles> SqlitePrimaryFilesBaseOp::find_all_by_name(const std::string& name) const {
    Session session = SqliteDBConnector(db_path_).enter();
    return session.query<PrimaryFiles>().filter(equal("name", name)).all();
}

std::vector<Row> SqlitePrimaryFilesBaseOp::find_pkgkey_by_name(const std::string& name) const {
    Session session = SqliteDBConnector(db_path_).enter();
    // The rows are returned unconverted, so a NULL pkgKey is left for the caller to handle.
    return session.query_columns<PrimaryFiles>({"pkgKey"}).filter(equal("name", name)).all();
}

}  // namespace vx::probe::database
