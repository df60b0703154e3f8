/*
 * Runs two queries on the file list table, one from package key to records and one from directory
 * text to package keys.
 */
#include "uplift_probe/database/lookup/sqlite_filelists_filelist_base_op.hpp"

#include "uplift_probe/database/connector/sqlite_db_connector.hpp"

namespace vx::probe::database {

std::vector<FilelistsFilelist> SqliteFilelistsFilelistBaseOp::find_all_by_pkgkey(std::int64_t pkg_key) const {
    Session session = SqliteDBConnector(db_path_).enter();
    // Both filters must hold; "%f%" accepts letters such as "dfd" and rejects "dd".
    return session.query<FilelistsFilelist>().filter(equal("pkgKey", pkg_key)).filter(like("filetypes", "%f%")).all();
}

std::vector<std::int64_t> SqliteFilelistsFilelistBaseOp::find_pkg_key_by_dirname(std::string_view dirname) const {
    Session session = SqliteDBConnector(db_path_).enter();
    // The fragment is literal: its %, _ and \ are escaped.
    auto rows = session.query_columns<FilelistsFilelist>({"pkgKey"}).filter(contains("dirname", dirname)).all();
    std::vector<std::int64_t> keys;
    keys.reserve(rows.size());
    for (const auto& row : rows) {
        // A NULL key is skipped, so the result can be shorter than the rows; a package with two
        // matching directories appears twice.
        if (auto key = row[0].int_or_null())
            keys.push_back(*key);
    }
    return keys;
}

}  // namespace vx::probe::database
