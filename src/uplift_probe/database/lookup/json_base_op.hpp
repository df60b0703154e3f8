#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace vx::probe::database {

// A key that the top-level object of a knowledge file lacks; it carries no message.
class KeyNotFoundError : public std::out_of_range {
  public:
    KeyNotFoundError() : std::out_of_range("") {}
};

// Reads a JSON knowledge file whole, on every call anew.
class JsonBaseOp {
  public:
    explicit JsonBaseOp(std::string db_path) : db_path_(std::move(db_path)) {}
    const std::string& db_path() const noexcept { return db_path_; }

    // The whole value when `key` is empty, else the member `key` of the
    // top-level object (null included). KeyNotFoundError for a missing member,
    // std::invalid_argument when the top level is no object, base::fs::OsError
    // when the file cannot be opened, base::json::ParseError for bad content.
    base::json::Value read_value_by_key(std::string_view key = {}) const;

  private:
    std::string db_path_;
};

}  // namespace vx::probe::database
