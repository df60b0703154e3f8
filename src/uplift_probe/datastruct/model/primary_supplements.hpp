#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "uplift_probe/datastruct/model/dependency_row.hpp"

namespace vx::probe::datastruct {

// A row of the table "supplements" of a repository's primary.sqlite: what a package supplements (its `name` may be a
// rich expression). All six columns form the key.
class PrimarySupplements : public DependencyRecord<PrimarySupplements> {
  public:
    static constexpr std::string_view kTableName = "supplements";
    static const TableDef& table() noexcept;

    // The values of all columns, in declared order.
    explicit PrimarySupplements(std::vector<FieldValue> values) : DependencyRecord(std::move(values)) {}
};

}  // namespace vx::probe::datastruct
