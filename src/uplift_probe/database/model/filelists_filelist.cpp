/*
 * Describes the columns of the file list table and hands that description out as one static
 * object.
 */
#include "uplift_probe/database/model/filelists_filelist.hpp"

namespace vx::probe::database {

namespace {

// All four columns form the key, so rows that differ only in filetypes are still distinct records.
constexpr ColumnDef kFilelistsFilelistColumns[] = {
    {.name = "pkgKey", .type = ColumnType::Integer, .primary_key = true},
    {.name = "dirname", .type = ColumnType::Text, .primary_key = true},
    {.name = "filenames", .type = ColumnType::Text, .primary_key = true},
    {.name = "filetypes", .type = ColumnType::Text, .primary_key = true},
};

}  // namespace

const TableDef& FilelistsFilelist::table() noexcept {
    static const TableDef def{kTableName, kFilelistsFilelistColumns};
    return def;
}

}  // namespace vx::probe::database
