/*
 * Supplies the column layout of the command table to the record class.
 */
#include "uplift_probe/database/model/command.hpp"

namespace vx::probe::database {

namespace {

// The order must match the positions 0 to 2 that the accessors pass to at().
constexpr ColumnDef kCommandColumns[] = {
    {.name = "command_id", .type = ColumnType::Integer, .primary_key = true, .not_null = true, .unique = true},
    {.name = "command", .type = ColumnType::Text, .length = 255},
    {.name = "pkg_name", .type = ColumnType::Text, .length = 255},
};

}  // namespace

const TableDef& Command::table() noexcept {
    static const TableDef def{kTableName, kCommandColumns};
    return def;
}

}  // namespace vx::probe::database
