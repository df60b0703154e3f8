#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "uplift_probe/datastruct/model/dependency_row.hpp"

namespace vx::probe::datastruct {

// A row of the table "requires" of a repository's primary.sqlite: what a
// package needs. All seven columns, `pre` included, form the key. `pre` is the
// rpm-md pre-requirement marker; createrepo_c stores it as the text "TRUE" or
// "FALSE", which reads as a truth value (its default for new rows would be false).
class PrimaryRequires : public DependencyRecord<PrimaryRequires> {
  public:
    static constexpr std::string_view kTableName = "requires";
    static constexpr std::size_t kPre = 6;
    static const TableDef& table() noexcept;

    // The values of all columns, in declared order.
    explicit PrimaryRequires(std::vector<FieldValue> values) : DependencyRecord(std::move(values)) {}

    std::optional<bool> pre() const { return at(kPre).bool_or_null(); }
};

}  // namespace vx::probe::datastruct
