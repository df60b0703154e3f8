#include "uplift_probe/datastruct/model/filelist_filelist.hpp"

namespace vx::probe::datastruct {

namespace {

using database::ColumnDef;
using database::ColumnType;

constexpr ColumnDef kFilelistFilelistColumns[] = {
    {.name = "pkgKey", .type = ColumnType::Integer, .primary_key = true},
    {.name = "dirname", .type = ColumnType::Text, .primary_key = true},
    {.name = "filenames", .type = ColumnType::Text, .primary_key = true},
    {.name = "filetypes", .type = ColumnType::Text, .primary_key = true},
};

}  // namespace

const database::TableDef& FilelistFilelist::table() noexcept {
    static const database::TableDef def{kTableName, kFilelistFilelistColumns};
    return def;
}

}  // namespace vx::probe::datastruct
