/*
 * Declares the columns of the so_id table, whose order must match the positions that the record's
 * accessors read.
 */
#include "uplift_probe/database/model/so_id.hpp"

namespace vx::probe::database {

namespace {

// Five entries, so a record built from four values is rejected by check_width().
constexpr ColumnDef kSoIdColumns[] = {
    {.name = "so_id", .type = ColumnType::Integer, .primary_key = true},
    {.name = "pkg_name", .type = ColumnType::Text},
    {.name = "repo", .type = ColumnType::Text},
    {.name = "so_name", .type = ColumnType::Text},
    {.name = "real_so_id", .type = ColumnType::Integer},
};

}  // namespace

const TableDef& SoId::table() noexcept {
    static const TableDef def{kTableName, kSoIdColumns};
    return def;
}

}  // namespace vx::probe::database
