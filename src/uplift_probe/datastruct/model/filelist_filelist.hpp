#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uplift_probe/database/model/sqlite_base.hpp"

namespace vx::probe::datastruct {

// A row of the table "filelist" of a repository's filelists.sqlite, as the
// target repository queries read it: the entries of one directory of a package,
// their names joined by "/" and one type letter per name ("f" plain file or
// link, "d" directory, "g" ghost). The four columns form the key. A record type
// of its own, never equal to the database layer's record of the same table.
class FilelistFilelist : public database::BaseModel<FilelistFilelist> {
  public:
    static constexpr std::string_view kTableName = "filelist";
    static const database::TableDef& table() noexcept;

    // The values of all columns, in declared order.
    explicit FilelistFilelist(std::vector<database::FieldValue> values) : BaseModel(std::move(values)) {}

    std::optional<std::int64_t> pkgKey() const { return at(0).int_or_null(); }
    std::optional<std::string> dirname() const { return at(1).text_or_null(); }
    std::optional<std::string> filenames() const { return at(2).text_or_null(); }
    std::optional<std::string> filetypes() const { return at(3).text_or_null(); }
};

}  // namespace vx::probe::datastruct
