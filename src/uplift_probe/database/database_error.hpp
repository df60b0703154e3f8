#pragma once

#include <stdexcept>
#include <string>

namespace vx::probe::database {

// An error reported by SQLite itself (a file that holds no database, a missing
// table or column, a locked or damaged file). The text is SQLite's own message.
class DatabaseError : public std::runtime_error {
  public:
    DatabaseError(const std::string& message, int code, int extended_code)
        : std::runtime_error(message), code_(code), extended_code_(extended_code) {}

    // The primary SQLite result code (SQLITE_ERROR, SQLITE_CANTOPEN, ...).
    int code() const noexcept { return code_; }
    int extended_code() const noexcept { return extended_code_; }

  private:
    int code_;
    int extended_code_;
};

// A stored value whose kind does not fit the declared column type (a blob in a
// text column, a text in an integer column), or a typed read of a field value of
// another kind.
class RecordTypeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A query that may yield at most one record found more than one.
class MultipleRowsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace vx::probe::database
