#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uplift_probe/database/model/sqlite_base.hpp"

namespace vx::probe::database {

// A row of the knowledge table "command": the package that supplies a command.
class Command : public BaseModel<Command> {
  public:
    static constexpr std::string_view kTableName = "command";
    static const TableDef& table() noexcept;

    // The values of all columns, in declared order.
    explicit Command(std::vector<FieldValue> values) : BaseModel(std::move(values)) {}

    std::optional<std::int64_t> command_id() const { return at(0).int_or_null(); }
    std::optional<std::string> command() const { return at(1).text_or_null(); }
    std::optional<std::string> pkg_name() const { return at(2).text_or_null(); }
};

}  // namespace vx::probe::database
