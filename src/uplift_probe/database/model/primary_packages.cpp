/*
 * Describes the 26 columns of the packages table, and table() hands the description out by
 * reference. The record class reads its values by position, so this array and the accessors in the
 * header form one contract.
 */
#include "uplift_probe/database/model/primary_packages.hpp"

namespace vx::probe::database {

namespace {

// A column added, removed or moved here shifts the accessor indexes after it. For example,
// location_href is entry 23 counted from 0, and its accessor calls at(23). pkgKey alone is the
// key.
constexpr ColumnDef kPrimaryPackagesColumns[] = {
    {.name = "pkgKey", .type = ColumnType::Integer, .primary_key = true},
    {.name = "pkgId", .type = ColumnType::Text, .index = true},
    {.name = "name", .type = ColumnType::Text, .index = true},
    {.name = "arch", .type = ColumnType::Text},
    {.name = "version", .type = ColumnType::Text},
    {.name = "epoch", .type = ColumnType::Text},
    {.name = "release", .type = ColumnType::Text},
    {.name = "summary", .type = ColumnType::Text},
    {.name = "description", .type = ColumnType::Text},
    {.name = "url", .type = ColumnType::Text},
    {.name = "time_file", .type = ColumnType::Integer},
    {.name = "time_build", .type = ColumnType::Integer},
    {.name = "rpm_license", .type = ColumnType::Text},
    {.name = "rpm_vendor", .type = ColumnType::Text},
    {.name = "rpm_group", .type = ColumnType::Text},
    {.name = "rpm_buildhost", .type = ColumnType::Text},
    {.name = "rpm_sourcerpm", .type = ColumnType::Text},
    {.name = "rpm_header_start", .type = ColumnType::Integer},
    {.name = "rpm_header_end", .type = ColumnType::Integer},
    {.name = "rpm_packager", .type = ColumnType::Text},
    {.name = "size_package", .type = ColumnType::Integer},
    {.name = "size_installed", .type = ColumnType::Integer},
    {.name = "size_archive", .type = ColumnType::Integer},
    {.name = "location_href", .type = ColumnType::Text},
    {.name = "location_base", .type = ColumnType::Text},
    {.name = "checksum_type", .type = ColumnType::Text},
};

}  // namespace

const TableDef& PrimaryPackages::table() noexcept {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid for callers that hold it.
    static const TableDef def{kTableName, kPrimaryPackagesColumns};
    return def;
}

}  // namespace vx::probe::database
