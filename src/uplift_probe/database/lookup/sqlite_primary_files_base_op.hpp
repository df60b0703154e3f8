#pragma once

#include <string>
#include <vector>

#include "uplift_probe/database/model/primary_files.hpp"
#include "uplift_probe/database/model/sqlite_base.hpp"

namespace vx::probe::database {

// Lookups by path on the table "files" of one primary.sqlite. Each call opens
// and closes a session of its own; the object holds only the path.
class SqlitePrimaryFilesBaseOp {
  public:
    explicit SqlitePrimaryFilesBaseOp(std::string db_path) : db_path_(std::move(db_path)) {}
    const std::string& db_path() const noexcept { return db_path_; }

    // Every record that lists exactly this path.
    std::vector<PrimaryFiles> find_all_by_name(const std::string& name) const;
    // One-column rows (pkgKey) of every row that lists exactly this path.
    std::vector<Row> find_pkgkey_by_name(const std::string& name) const;

  private:
    std::string db_path_;
};

}  // namespace vx::probe::database
