#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uplift_probe/database/model/filelists_filelist.hpp"

namespace vx::probe::database {

// Lookups on the table "filelist" of one filelists.sqlite. Each call opens and
// closes a session of its own; the object holds only the path.
class SqliteFilelistsFilelistBaseOp {
  public:
    explicit SqliteFilelistsFilelistBaseOp(std::string db_path) : db_path_(std::move(db_path)) {}
    const std::string& db_path() const noexcept { return db_path_; }

    // The directory rows of a package whose type letters hold an "f" (LIKE, so
    // also "F"), names and letters unsplit.
    std::vector<FilelistsFilelist> find_all_by_pkgkey(std::int64_t pkg_key) const;
    // pkgKey of every row whose dirname contains `dirname` as a literal text
    // (ASCII case folded), one entry per matching row.
    std::vector<std::int64_t> find_pkg_key_by_dirname(std::string_view dirname) const;

  private:
    std::string db_path_;
};

}  // namespace vx::probe::database
