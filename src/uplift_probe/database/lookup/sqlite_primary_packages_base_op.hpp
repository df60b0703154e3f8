#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "uplift_probe/database/model/sqlite_base.hpp"

namespace vx::probe::database {

// Lookups on the table "packages" of one primary.sqlite. Each call opens and
// closes a session of its own; the object holds only the path.
class SqlitePrimaryPackagesBaseOp {
  public:
    explicit SqlitePrimaryPackagesBaseOp(std::string db_path) : db_path_(std::move(db_path)) {}
    const std::string& db_path() const noexcept { return db_path_; }

    // pkgKey of the first row at exactly this location; -1 when none.
    std::int64_t find_pkgkey_by_location_href(const std::string& location_href) const;
    // location_href of the first row with this key; "" when none, nullopt for NULL.
    std::optional<std::string> find_location_href_by_pkgkey(std::int64_t pkg_key) const;
    // location_href of the first row with this name; "" when none, nullopt for NULL.
    std::optional<std::string> find_location_href_by_name(const std::string& name) const;
    // Rows (pkgKey, epoch, version) of every package with this name.
    std::vector<Row> find_all_by_name(const std::string& name) const;
    // One entry per row: the location with a leading "Packages/" taken off.
    // A NULL location is a RecordTypeError.
    std::vector<std::string> find_all_location_href() const;

  private:
    std::string db_path_;
};

}  // namespace vx::probe::database
