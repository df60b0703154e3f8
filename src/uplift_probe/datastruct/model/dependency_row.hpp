#pragma once

// Shared shape of the dependency tables of a repository's primary.sqlite
// (requires, obsoletes, conflicts, supplements, recommends): one row is one
// dependency of one package. Each table has its own record type, declared in a
// unit of its own; this header only gives them their common columns and field
// accessors.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "uplift_probe/database/model/sqlite_base.hpp"

namespace vx::probe::datastruct {

using database::ColumnDef;
using database::ColumnType;
using database::FieldValue;
using database::TableDef;

// Positions of the common columns; every dependency table declares them first,
// in this order.
enum DependencyColumn : std::size_t { kPkgKey = 0, kName, kFlags, kEpoch, kVersion, kRelease };

// The six common columns, every one part of the key (no column has a default).
inline constexpr ColumnDef kDependencyColumns[] = {
    {.name = "pkgKey", .type = ColumnType::Integer, .primary_key = true},
    {.name = "name", .type = ColumnType::Text, .primary_key = true},
    {.name = "flags", .type = ColumnType::Text, .primary_key = true},
    {.name = "epoch", .type = ColumnType::Text, .primary_key = true},
    {.name = "version", .type = ColumnType::Text, .primary_key = true},
    {.name = "release", .type = ColumnType::Text, .primary_key = true},
};

// Mapping base of one dependency record type `Derived`: its own BaseModel (so
// that records of two tables are never equal) and the common field accessors.
template <class Derived>
class DependencyRecord : public database::BaseModel<Derived> {
  public:
    std::optional<std::int64_t> pkgKey() const { return this->at(kPkgKey).int_or_null(); }
    std::optional<std::string> name() const { return this->at(kName).text_or_null(); }
    // The stored comparison code ("EQ", "GE", ...), or an operator text in a
    // record that a query has mapped.
    std::optional<std::string> flags() const { return this->at(kFlags).text_or_null(); }
    std::optional<std::string> epoch() const { return this->at(kEpoch).text_or_null(); }
    std::optional<std::string> version() const { return this->at(kVersion).text_or_null(); }
    std::optional<std::string> release() const { return this->at(kRelease).text_or_null(); }

    // A copy of this record whose `flags` field holds `flags` instead.
    Derived with_flags(FieldValue flags) const {
        std::vector<FieldValue> values = this->values();
        values.at(kFlags) = std::move(flags);
        return Derived(std::move(values));
    }

  protected:
    explicit DependencyRecord(std::vector<FieldValue> values) : database::BaseModel<Derived>(std::move(values)) {}
};

}  // namespace vx::probe::datastruct
