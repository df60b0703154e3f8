#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uplift_probe/database/model/sqlite_base.hpp"

namespace vx::probe::database {

// A row of the knowledge table "so_id": a shared object of one system, its package and repository,
// and the identity of the real shared object behind its name.
class SoId : public BaseModel<SoId> {
  public:
    static constexpr std::string_view kTableName = "so_id";
    static const TableDef& table() noexcept;

    // The values of all columns, in declared order.
    explicit SoId(std::vector<FieldValue> values) : BaseModel(std::move(values)) {}

    std::optional<std::int64_t> so_id() const { return at(0).int_or_null(); }
    std::optional<std::string> pkg_name() const { return at(1).text_or_null(); }
    std::optional<std::string> repo() const { return at(2).text_or_null(); }
    std::optional<std::string> so_name() const { return at(3).text_or_null(); }
    std::optional<std::int64_t> real_so_id() const { return at(4).int_or_null(); }
};

}  // namespace vx::probe::database
