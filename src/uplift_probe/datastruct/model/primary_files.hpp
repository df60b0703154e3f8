#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uplift_probe/database/model/sqlite_base.hpp"

namespace vx::probe::datastruct {

// A row of the table "files" of a repository's primary.sqlite, as the target
// repository queries read it: one path that the primary metadata lists for a
// package (`type` tells a plain file, a directory or a ghost entry). The three
// columns form the key. A record type of its own, never equal to the database
// layer's record of the same table.
class PrimaryFiles : public database::BaseModel<PrimaryFiles> {
  public:
    static constexpr std::string_view kTableName = "files";
    static const database::TableDef& table() noexcept;

    // The values of all columns, in declared order.
    explicit PrimaryFiles(std::vector<database::FieldValue> values) : BaseModel(std::move(values)) {}

    std::optional<std::int64_t> pkgKey() const { return at(0).int_or_null(); }
    std::optional<std::string> name() const { return at(1).text_or_null(); }
    std::optional<std::string> type() const { return at(2).text_or_null(); }
};

}  // namespace vx::probe::datastruct
