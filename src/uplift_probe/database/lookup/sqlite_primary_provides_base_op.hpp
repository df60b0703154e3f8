#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uplift_probe/database/model/primary_provides.hpp"
#include "uplift_probe/database/model/sqlite_base.hpp"

namespace vx::probe::database {

// Lookups on the table "provides" of one primary.sqlite. Each call opens and
// closes a session of its own; the object holds only the path.
class SqlitePrimaryProvidesBaseOp {
  public:
    explicit SqlitePrimaryProvidesBaseOp(std::string db_path) : db_path_(std::move(db_path)) {}
    const std::string& db_path() const noexcept { return db_path_; }

    // The records of this name; rows equal in all six columns are one record.
    std::vector<PrimaryProvides> find_all_by_name(const std::string& name) const;
    // pkgKey of every row with this name and exactly this version, repeats kept
    // (rows with a NULL pkgKey are left out).
    std::vector<std::int64_t> find_pkg_key_by_name_and_version(const std::string& name,
                                                               const std::string& version) const;
    // Number of rows of this package.
    std::int64_t count_record_num_by_pkgkey(std::int64_t pkg_key) const;
    // One-column rows (pkgKey) of every row with this name, repeats kept.
    std::vector<Row> find_pkgkey_by_name(const std::string& name) const;

  private:
    std::string db_path_;
};

}  // namespace vx::probe::database
