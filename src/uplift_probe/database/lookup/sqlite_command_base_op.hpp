#pragma once

#include <optional>
#include <string>

namespace vx::probe::database {

// The package that supplies a command, from the knowledge table "command".
// Each call opens and closes a session of its own.
class SqliteCommandBaseOp {
  public:
    explicit SqliteCommandBaseOp(std::string db_path) : db_path_(std::move(db_path)) {}
    const std::string& db_path() const noexcept { return db_path_; }

    // pkg_name of the first row whose command is exactly `cmd`; "" when none,
    // nullopt when the row stores NULL; RecordTypeError for a non-text value.
    std::optional<std::string> find_pkg_name_by_cmd(const std::string& cmd) const;

  private:
    std::string db_path_;
};

}  // namespace vx::probe::database
