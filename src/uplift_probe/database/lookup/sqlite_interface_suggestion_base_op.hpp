#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vx::probe::database {

// Advice texts from the knowledge table "api_advice". Each call opens and
// closes a session of its own.
class SqliteInterfaceSuggestionBaseOp {
  public:
    explicit SqliteInterfaceSuggestionBaseOp(std::string db_path) : db_path_(std::move(db_path)) {}
    const std::string& db_path() const noexcept { return db_path_; }

    // suggestion_details of the first row for this shared object and function;
    // "" when none, nullopt when the row stores NULL.
    std::optional<std::string> get_api_advice(std::int64_t so_id, const std::string& function_name) const;

  private:
    std::string db_path_;
};

}  // namespace vx::probe::database
