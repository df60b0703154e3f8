#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "uplift_probe/datastruct/model/dependency_row.hpp"

namespace vx::probe::datastruct {

// A row of the table "conflicts" of a repository's primary.sqlite: what must not be installed beside a package.
// All six columns form the key.
class PrimaryConflicts : public DependencyRecord<PrimaryConflicts> {
  public:
    static constexpr std::string_view kTableName = "conflicts";
    static const TableDef& table() noexcept;

    // The values of all columns, in declared order.
    explicit PrimaryConflicts(std::vector<FieldValue> values) : DependencyRecord(std::move(values)) {}
};

}  // namespace vx::probe::datastruct
