/*
 * Declares the columns of the so_diff table and serves them as one shared declaration to the
 * record base, which takes names and width from it.
 */
#include "uplift_probe/database/model/so_diff.hpp"

namespace vx::probe::database {

namespace {

// Only so_diff_id is marked as key, so key_indexes() gives {0} for this table.
constexpr ColumnDef kSoDiffColumns[] = {
    {.name = "so_diff_id", .type = ColumnType::Integer, .primary_key = true},
    {.name = "src_so_id", .type = ColumnType::Integer},
    {.name = "target_so_id", .type = ColumnType::Integer},
    {.name = "change_type", .type = ColumnType::Text},
    {.name = "file", .type = ColumnType::Text},
    {.name = "function_name", .type = ColumnType::Text},
    {.name = "src_function", .type = ColumnType::Text},
    {.name = "target_function", .type = ColumnType::Text},
    {.name = "change", .type = ColumnType::Text},
};

}  // namespace

const TableDef& SoDiff::table() noexcept {
    // Built once on the first call; its span stays valid because the column array has static
    // storage.
    static const TableDef def{kTableName, kSoDiffColumns};
    return def;
}

}  // namespace vx::probe::database
