/*
 * Answers one exact-match lookup in a session local to the call and keeps a missing row apart from
 * a stored NULL.
 */
#include "uplift_probe/database/lookup/sqlite_command_base_op.hpp"

#include "uplift_probe/database/connector/sqlite_db_connector.hpp"
#include "uplift_probe/database/model/command.hpp"

namespace vx::probe::database {

std::optional<std::string> SqliteCommandBaseOp::find_pkg_name_by_cmd(const std::string& cmd) const {
    Session session = SqliteDBConnector(db_path_).enter();
    auto row = session.query_columns<Command>({"pkg_name"}).filter(equal("command", cmd)).first();
    // A row that stores an empty text gives this same result.
    if (!row)
        return std::string();
    return (*row)[0].text_or_null();
}

}  // namespace vx::probe::database
