#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "uplift_probe/datastruct/model/dependency_row.hpp"

namespace vx::probe::datastruct {

// A row of the table "obsoletes" of a repository's primary.sqlite: what a package replaces.
// All six columns form the key.
class PrimaryObsoletes : public DependencyRecord<PrimaryObsoletes> {
  public:
    static constexpr std::string_view kTableName = "obsoletes";
    static const TableDef& table() noexcept;

    // The values of all columns, in declared order.
    explicit PrimaryObsoletes(std::vector<FieldValue> values) : DependencyRecord(std::move(values)) {}
};

}  // namespace vx::probe::datastruct
