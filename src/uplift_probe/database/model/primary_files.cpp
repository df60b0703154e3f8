/*
 * Supplies the column layout of the files table to the record class.
 */
#include "uplift_probe/database/model/primary_files.hpp"

namespace vx::probe::database {

namespace {

// The accessors read by position: name at 0, type at 1, pkgKey at 2.
constexpr ColumnDef kPrimaryFilesColumns[] = {
    {.name = "name", .type = ColumnType::Text, .primary_key = true},
    {.name = "type", .type = ColumnType::Text, .primary_key = true},
    {.name = "pkgKey", .type = ColumnType::Integer, .primary_key = true},
};

}  // namespace

const TableDef& PrimaryFiles::table() noexcept {
    static const TableDef def{kTableName, kPrimaryFilesColumns};
    return def;
}

}  // namespace vx::probe::database
