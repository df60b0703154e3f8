/*
 * Gives typed access to one row of the packages table. The constructor passes the values to the
 * base class, and each accessor reads one fixed position, so the values, the column array behind
 * table() and the accessor numbers must follow the same order. Text and integer columns use
 * different readers, matching their declared types, and a NULL comes back as nullopt.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uplift_probe/database/model/sqlite_base.hpp"

namespace vx::probe::database {

// A row of the table "packages" of a repository's primary.sqlite: one package file.
class PrimaryPackages : public BaseModel<PrimaryPackages> {
  public:
    // table() builds its definition from this constant, so the table name is spelled in one place.
    static constexpr std::string_view kTableName = "packages";
    static const TableDef& table() noexcept;

    // The values of all columns, in declared order.
    explicit PrimaryPackages(std::vector<FieldValue> values) : BaseModel(std::move(values)) {}

    // Optional although it is the key column, so callers have to handle nullopt here too.
    std::optional<std::int64_t> pkgKey() const { return at(0).int_or_null(); }
    std::optional<std::string> pkgId() const { return at(1).text_or_null(); }
    std::optional<std::string> name() const { return at(2).text_or_null(); }
    std::optional<std::string> arch() const { return at(3).text_or_null(); }
    // This is text: compared as plain strings, "10" sorts before "9", so ordering versions needs
    // more than operator<.
    std::optional<std::string> version() const { return at(4).text_or_null(); }
    // Also text, and stored after version, whereas the rows of
    // SqlitePrimaryPackagesBaseOp::find_all_by_name put epoch before version.
    std::optional<std::string> epoch() const { return at(5).text_or_null(); }
    std::optional<std::string> release() const { return at(6).text_or_null(); }
    std::optional<std::string> summary() const { return at(7).text_or_null(); }
    std::optional<std::string> description() const { return at(8).text_or_null(); }
    std::optional<std::string> url() const { return at(9).text_or_null(); }
    // From here on integer and text columns mix, so changing an index may also mean changing the
    // reader and the return type.
    std::optional<std::int64_t> time_file() const { return at(10).int_or_null(); }
    std::optional<std::int64_t> time_build() const { return at(11).int_or_null(); }
    std::optional<std::string> rpm_license() const { return at(12).text_or_null(); }
    std::optional<std::string> rpm_vendor() const { return at(13).text_or_null(); }
    std::optional<std::string> rpm_group() const { return at(14).text_or_null(); }
    std::optional<std::string> rpm_buildhost() const { return at(15).text_or_null(); }
    std::optional<std::string> rpm_sourcerpm() const { return at(16).text_or_null(); }
    std::optional<std::int64_t> rpm_header_start() const { return at(17).int_or_null(); }
    std::optional<std::int64_t> rpm_header_end() const { return at(18).int_or_null(); }
    std::optional<std::string> rpm_packager() const { return at(19).text_or_null(); }
    std::optional<std::int64_t> size_package() const { return at(20).int_or_null(); }
    std::optional<std::int64_t> size_installed() const { return at(21).int_or_null(); }
    std::optional<std::int64_t> size_archive() const { return at(22).int_or_null(); }
    // Returned as stored, with a leading "Packages/" still in place; find_all_location_href is
    // where it gets stripped.
    std::optional<std::string> location_href() const { return at(23).text_or_null(); }
    std::optional<std::string> location_base() const { return at(24).text_or_null(); }
    // The highest index is 25, so a full row carries 26 values.
    std::optional<std::string> checksum_type() const { return at(25).text_or_null(); }
};

}  // namespace vx::probe::database
