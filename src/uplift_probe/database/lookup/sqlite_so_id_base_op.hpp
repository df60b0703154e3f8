#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "uplift_probe/database/model/sqlite_base.hpp"

namespace vx::probe::database {

// The real identity and package of a shared object, from the knowledge table
// "so_id". Each call opens and closes a session of its own.
class SqliteSoIdBaseOp {
  public:
    explicit SqliteSoIdBaseOp(std::string db_path) : db_path_(std::move(db_path)) {}
    const std::string& db_path() const noexcept { return db_path_; }

    // (real_so_id, pkg_name) of the first row of this exact name whose package
    // does not end ".i686.rpm"; (-1, "") when none.
    std::pair<std::int64_t, std::string> find_real_so_id_and_pkg_name_by_so_name(const std::string& so_name) const;

    // The first (real_so_id, pkg_name) row whose package does not end
    // ".i686.rpm", case-sensitively; (-1, "") when none. A row lacking either
    // value names no usable package and is passed over.
    static std::pair<std::int64_t, std::string> remove_i686_package(const std::vector<Row>& so_info);

  private:
    std::string db_path_;
};

}  // namespace vx::probe::database
