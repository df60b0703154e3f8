#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "uplift_probe/datastruct/model/dependency_row.hpp"

namespace vx::probe::datastruct {

// A row of the table "recommends" of a repository's primary.sqlite: what a package recommends without needing it.
// All six columns form the key.
class PrimaryRecommends : public DependencyRecord<PrimaryRecommends> {
  public:
    static constexpr std::string_view kTableName = "recommends";
    static const TableDef& table() noexcept;

    // The values of all columns, in declared order.
    explicit PrimaryRecommends(std::vector<FieldValue> values) : DependencyRecord(std::move(values)) {}
};

}  // namespace vx::probe::datastruct
