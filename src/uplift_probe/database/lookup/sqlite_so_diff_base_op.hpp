#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uplift_probe/database/model/sqlite_base.hpp"

namespace vx::probe::database {

// One changed function: change_type, file, function_name (as stored, NULL kept),
// src_function and target_function ("" when empty or NULL), then every
// non-empty change text of the function's rows in row order. Callers may append.
using DiffEntry = std::vector<FieldValue>;

// The interface changes between a source and a target shared object, from the
// knowledge table "so_diff". Each call opens and closes a session of its own.
class SqliteSoDiffBaseOp {
  public:
    explicit SqliteSoDiffBaseOp(std::string db_path) : db_path_(std::move(db_path)) {}
    const std::string& db_path() const noexcept { return db_path_; }

    // One entry per changed function of the rows with these two identities, in
    // the order in which each function first appears.
    std::vector<DiffEntry> find_diff_info_by_so_id(std::int64_t src_so_id, std::int64_t target_so_id) const;

    // Merges rows of (change_type, file, function_name, src_function,
    // target_function, change) into one entry per distinct triple of the first
    // three values.
    static std::vector<DiffEntry> merge_diff_info(const std::vector<Row>& diff_info);

  private:
    std::string db_path_;
};

}  // namespace vx::probe::database
