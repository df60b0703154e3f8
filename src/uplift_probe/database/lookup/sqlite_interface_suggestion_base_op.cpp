/*
 * Fetches one advice text by shared object and function in a session local to the call.
 */
#include "uplift_probe/database/lookup/sqlite_interface_suggestion_base_op.hpp"

#include "uplift_probe/database/connector/sqlite_db_connector.hpp"
#include "uplift_probe/database/model/interface_suggestion.hpp"

namespace vx::probe::database {

std::optional<std::string> SqliteInterfaceSuggestionBaseOp::get_api_advice(std::int64_t so_id,
                                                                           const std::string& function_name) const {
    Session session = SqliteDBConnector(db_path_).enter();
    // Both filters must match; no order is requested, so among several matching rows the choice is
    // not fixed here.
    auto row = session.query_columns<InterfaceSuggestion>({"suggestion_details"})
                   .filter(equal("src_so_id", so_id))
                   .filter(equal("function_name", function_name))
                   .first();
    // The empty string differs from the nullopt of a stored NULL, but not from a stored empty
    // text.
    if (!row)
        return std::string();
    return (*row)[0].text_or_null();
}

}  // namespace vx::probe::database
