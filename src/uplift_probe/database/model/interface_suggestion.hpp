#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uplift_probe/database/model/sqlite_base.hpp"

namespace vx::probe::database {

// A row of the knowledge table "api_advice": advice about the change of one interface function of
// a source-system shared object.
class InterfaceSuggestion : public BaseModel<InterfaceSuggestion> {
  public:
    static constexpr std::string_view kTableName = "api_advice";
    static const TableDef& table() noexcept;

    // The values of all columns, in declared order.
    explicit InterfaceSuggestion(std::vector<FieldValue> values) : BaseModel(std::move(values)) {}

    std::optional<std::int64_t> suggestion_id() const { return at(0).int_or_null(); }
    std::optional<std::int64_t> src_so_id() const { return at(1).int_or_null(); }
    std::optional<std::string> function_name() const { return at(2).text_or_null(); }
    std::optional<std::string> suggestion_details() const { return at(3).text_or_null(); }
};

}  // namespace vx::probe::database
