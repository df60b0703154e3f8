/*
 * Declares the columns of the provides table and hands them out through table(), which the base
 * constructor uses to check how many values a record holds.
 */
#include "uplift_probe/database/model/primary_provides.hpp"

namespace vx::probe::database {

namespace {

// The accessors read by fixed position, so an entry moved here makes name(), which reads position
// 1, return another column.
constexpr ColumnDef kPrimaryProvidesColumns[] = {
    {.name = "pkgKey", .type = ColumnType::Integer, .primary_key = true},
    {.name = "name", .type = ColumnType::Text, .primary_key = true},
    {.name = "flags", .type = ColumnType::Text, .primary_key = true},
    {.name = "epoch", .type = ColumnType::Text, .primary_key = true},
    {.name = "version", .type = ColumnType::Text, .primary_key = true},
    {.name = "release", .type = ColumnType::Text, .primary_key = true},
};

}  // namespace

const TableDef& PrimaryProvides::table() noexcept {
    static const TableDef def{kTableName, kPrimaryProvidesColumns};
    return def;
}

}  // namespace vx::probe::database
