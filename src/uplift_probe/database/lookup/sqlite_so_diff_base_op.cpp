/*
 * Reads the change rows of a source and target pair and folds them into one entry per function.
 * The query sets the column order that the merge reads by position, so the two must change
 * together. A map from key to result index finds the entry to extend, while the vector keeps the
 * order of first appearance.
 */
#include "uplift_probe/database/lookup/sqlite_so_diff_base_op.hpp"

#include <array>
#include <map>
#include <stdexcept>

#include "uplift_probe/database/connector/sqlite_db_connector.hpp"
#include "uplift_probe/database/model/so_diff.hpp"

namespace vx::probe::database {

namespace {

// A number counts as a value, even 0; only NULL and empty text are empty.
bool non_empty(const FieldValue& value) {
    return !value.is_null() && !(value.is_text() && value.as_text().empty());
}

FieldValue or_empty(const FieldValue& value) {
    return non_empty(value) ? value : FieldValue(std::string());
}

}  // namespace

std::vector<DiffEntry> SqliteSoDiffBaseOp::find_diff_info_by_so_id(std::int64_t src_so_id,
                                                                   std::int64_t target_so_id) const {
    Session session = SqliteDBConnector(db_path_).enter();
    auto rows = session
                    .query_columns<SoDiff>(
                        {"change_type", "file", "function_name", "src_function", "target_function", "change"})
                    .filter(equal("src_so_id", src_so_id))
                    .filter(equal("target_so_id", target_so_id))
                    .all();
    return merge_diff_info(rows);
}

std::vector<DiffEntry> SqliteSoDiffBaseOp::merge_diff_info(const std::vector<Row>& diff_info) {
    // Grouped by the values themselves: texts that merely join alike stay apart.
    using Key = std::array<FieldValue::Storage, 3>;
    // Stores indexes because growing the vector can invalidate references to its entries.
    std::map<Key, std::size_t> position;
    std::vector<DiffEntry> merged;
    for (const auto& row : diff_info) {
        // Checked before any indexing, since this public method also accepts rows that did not
        // come from the query above.
        if (row.size() != 6)
            throw std::invalid_argument("a so_diff row needs six values");
        Key key{row[0].storage(), row[1].storage(), row[2].storage()};
        // The current size is the index a new entry will get; a known key keeps its old one. Rows
        // A, B, A with changes x, y, z give A at 0 with x and z, and B at 1 with y.
        auto [it, inserted] = position.try_emplace(key, merged.size());
        // Both function texts come from the group's first row; later rows add only their change.
        if (inserted)
            merged.push_back(DiffEntry{row[0], row[1], row[2], or_empty(row[3]), or_empty(row[4])});
        if (non_empty(row[5]))
            merged[it->second].push_back(row[5]);
    }
    return merged;
}

}  // namespace vx::probe::database
