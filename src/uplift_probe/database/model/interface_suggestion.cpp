/*
 * Supplies the column layout of the advice table to the record class.
 */
#include "uplift_probe/database/model/interface_suggestion.hpp"

namespace vx::probe::database {

namespace {

// The accessors read positions 0 to 3 in this order, so a column inserted in the middle would
// shift those after it.
constexpr ColumnDef kInterfaceSuggestionColumns[] = {
    {.name = "suggestion_id", .type = ColumnType::Integer, .primary_key = true},
    {.name = "src_so_id", .type = ColumnType::Integer},
    {.name = "function_name", .type = ColumnType::Text},
    {.name = "suggestion_details", .type = ColumnType::Text},
};

}  // namespace

const TableDef& InterfaceSuggestion::table() noexcept {
    static const TableDef def{kTableName, kInterfaceSuggestionColumns};
    return def;
}

}  // namespace vx::probe::database
