#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uplift_probe/database/model/sqlite_base.hpp"

namespace vx::probe::database {

// A row of the table "provides" of a repository's primary.sqlite: one capability a package provides.
// All six columns form the key.
class PrimaryProvides : public BaseModel<PrimaryProvides> {
  public:
    static constexpr std::string_view kTableName = "provides";
    static const TableDef& table() noexcept;

    // The values of all columns, in declared order.
    explicit PrimaryProvides(std::vector<FieldValue> values) : BaseModel(std::move(values)) {}

    std::optional<std::int64_t> pkgKey() const { return at(0).int_or_null(); }
    std::optional<std::string> name() const { return at(1).text_or_null(); }
    std::optional<std::string> flags() const { return at(2).text_or_null(); }
    std::optional<std::string> epoch() const { return at(3).text_or_null(); }
    std::optional<std::string> version() const { return at(4).text_or_null(); }
    std::optional<std::string> release() const { return at(5).text_or_null(); }
};

}  // namespace vx::probe::database
