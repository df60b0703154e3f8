#include "uplift_probe/datastruct/model/primary_requires.hpp"

namespace vx::probe::datastruct {

namespace {

constexpr ColumnDef kPrimaryRequiresColumns[] = {
    {.name = "pkgKey", .type = ColumnType::Integer, .primary_key = true},
    {.name = "name", .type = ColumnType::Text, .primary_key = true},
    {.name = "flags", .type = ColumnType::Text, .primary_key = true},
    {.name = "epoch", .type = ColumnType::Text, .primary_key = true},
    {.name = "version", .type = ColumnType::Text, .primary_key = true},
    {.name = "release", .type = ColumnType::Text, .primary_key = true},
    {.name = "pre", .type = ColumnType::Boolean, .primary_key = true},
};

}  // namespace

const TableDef& PrimaryRequires::table() noexcept {
    static const TableDef def{kTableName, kPrimaryRequiresColumns};
    return def;
}

}  // namespace vx::probe::datastruct
