#include "uplift_probe/datastruct/model/primary_files.hpp"

namespace vx::probe::datastruct {

namespace {

using database::ColumnDef;
using database::ColumnType;

constexpr ColumnDef kPrimaryFilesColumns[] = {
    {.name = "pkgKey", .type = ColumnType::Integer, .primary_key = true},
    {.name = "name", .type = ColumnType::Text, .primary_key = true},
    {.name = "type", .type = ColumnType::Text, .primary_key = true},
};

}  // namespace

const database::TableDef& PrimaryFiles::table() noexcept {
    static const database::TableDef def{kTableName, kPrimaryFilesColumns};
    return def;
}

}  // namespace vx::probe::datastruct
