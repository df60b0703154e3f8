#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uplift_probe/database/model/sqlite_base.hpp"

namespace vx::probe::database {

// A row of the table "files" of a repository's primary.sqlite: one path a package lists.
// The three columns form the key.
class PrimaryFiles : public BaseModel<PrimaryFiles> {
  public:
    static constexpr std::string_view kTableName = "files";
    static const TableDef& table() noexcept;

    // The values of all columns, in declared order.
    explicit PrimaryFiles(std::vector<FieldValue> values) : BaseModel(std::move(values)) {}

    std::optional<std::string> name() const { return at(0).text_or_null(); }
    std::optional<std::string> type() const { return at(1).text_or_null(); }
    std::optional<std::int64_t> pkgKey() const { return at(2).int_or_null(); }
};

}  // namespace vx::probe::database
