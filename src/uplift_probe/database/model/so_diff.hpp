#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uplift_probe/database/model/sqlite_base.hpp"

namespace vx::probe::database {

// A row of the knowledge table "so_diff": one interface change of a function between a shared
// object of the source system and its counterpart on the target system.
class SoDiff : public BaseModel<SoDiff> {
  public:
    static constexpr std::string_view kTableName = "so_diff";
    static const TableDef& table() noexcept;

    // The values of all columns, in declared order.
    explicit SoDiff(std::vector<FieldValue> values) : BaseModel(std::move(values)) {}

    std::optional<std::int64_t> so_diff_id() const { return at(0).int_or_null(); }
    std::optional<std::int64_t> src_so_id() const { return at(1).int_or_null(); }
    std::optional<std::int64_t> target_so_id() const { return at(2).int_or_null(); }
    std::optional<std::string> change_type() const { return at(3).text_or_null(); }
    std::optional<std::string> file() const { return at(4).text_or_null(); }
    std::optional<std::string> function_name() const { return at(5).text_or_null(); }
    std::optional<std::string> src_function() const { return at(6).text_or_null(); }
    std::optional<std::string> target_function() const { return at(7).text_or_null(); }
    std::optional<std::string> change() const { return at(8).text_or_null(); }
};

}  // namespace vx::probe::database
