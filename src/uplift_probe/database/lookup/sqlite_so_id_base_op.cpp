/*
 * Finds the rows of a shared object name and picks the first complete one outside the i686
 * packages.
 */
#include "uplift_probe/database/lookup/sqlite_so_id_base_op.hpp"

#include "uplift_probe/database/connector/sqlite_db_connector.hpp"
#include "uplift_probe/database/model/so_id.hpp"

namespace vx::probe::database {

std::pair<std::int64_t, std::string> SqliteSoIdBaseOp::find_real_so_id_and_pkg_name_by_so_name(
    const std::string& so_name) const {
    Session session = SqliteDBConnector(db_path_).enter();
    auto rows = session.query_columns<SoId>({"real_so_id", "pkg_name"}).filter(equal("so_name", so_name)).all();
    // The caller gets this same pair when rows exist but all are passed over.
    if (rows.empty())
        return {-1, std::string()};
    return remove_i686_package(rows);
}

// Reads by position, so each row must hold real_so_id first and pkg_name second.
std::pair<std::int64_t, std::string> SqliteSoIdBaseOp::remove_i686_package(const std::vector<Row>& so_info) {
    for (const auto& row : so_info) {
        const auto real_so_id = row[0].int_or_null();
        const auto pkg_name = row[1].text_or_null();
        if (!real_so_id || !pkg_name)
            continue;
        // Looks at the ending alone: "a-1.i686.rpm" is passed over, "a-1.x86_64.rpm" is taken.
        if (pkg_name->ends_with(".i686.rpm"))
            continue;
        return {*real_so_id, *pkg_name};
    }
    return {-1, std::string()};
}

}  // namespace vx::probe::database
