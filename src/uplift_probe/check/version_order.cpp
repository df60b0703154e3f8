// Version parsing, ordering and comparison of the software check.

#include <iterator>

#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/datastruct/sqlite_database_op.hpp"

namespace vx::probe::check {

Segments SoftwareCheck::_split_version(const std::optional<std::string>& version) const {
    if (!version)
        return version::split_version(std::nullopt);
    return version::split_version(std::string_view(*version));
}

ParsedRequire SoftwareCheck::_parse_require(const std::string& require) const {
    return version::parse_require(require);
}

VersionMap SoftwareCheck::_parse_db_result(const RowVersion& item, const std::string& primary_db_path) const {
    VersionMap map{_split_epoch(item.epoch), _split_version(item.version), _split_version(item.release)};
    if (!primary_db_path.empty() && (map.epoch.empty() || map.version.empty() || map.release.empty()) && item.pkgKey) {
        // An unversioned row takes what it lacks from the package that owns it.
        const auto owner = SqliteDatabaseOp::search_software_info_by_pkg_key(*item.pkgKey, primary_db_path);
        if (owner) {
            if (map.epoch.empty())
                map.epoch = _split_epoch(owner->epoch());
            if (map.version.empty())
                map.version = _split_version(owner->version());
            if (map.release.empty())
                map.release = _split_version(owner->release());
        }
    }
    return map;
}

bool SoftwareCheck::_compare_name_and_version(const NameAndVersion& values) const {
    const bool names_match =
        values.require_name == values.provide_name ||
        version::base_name_view(values.require_name) == version::base_name_view(values.provide_name);
    if (!names_match)
        return false;
    return _compare_version(values.require_version, values.require_symbol, values.provide_version);
}

std::vector<SoftwareCheck::RowAndDatabase> SoftwareCheck::_sort_package_info(
    const std::vector<RowsAndDatabase>& db_results) const {
    std::vector<RowAndDatabase> rows;
    for (const auto& [db_rows, db_path] : db_results) {
        for (const auto& row : db_rows)
            rows.emplace_back(row, db_path);
    }
    if (rows.size() <= 1)
        return rows;
    std::vector<VersionMap> versions;
    versions.reserve(rows.size());
    for (const auto& [row, db_path] : rows)
        versions.push_back(_parse_db_result(row, db_path));
    std::vector<RowAndDatabase> sorted;
    sorted.reserve(rows.size());
    for (const std::size_t index : newest_first_order(versions))
        sorted.push_back(std::move(rows[index]));
    return sorted;
}

std::vector<std::size_t> SoftwareCheck::newest_first_order(const std::vector<VersionMap>& versions) {
    std::vector<std::size_t> order(versions.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The comparison is no strict order in every case (rows without versions,
    // rows without release), so the sort only ever asks whether the later of two
    // rows is newer: a merge sort that moves a row ahead only then keeps the
    // input order of rows that compare equal either way, keeps every row and ends.
    const auto newer = [&versions](std::size_t a, std::size_t b) {
        return _compare_version(versions[a], ">", versions[b]);
    };
    std::vector<std::size_t> buffer;
    buffer.reserve(order.size());
    for (std::size_t width = 1; width < order.size(); width *= 2) {
        buffer.clear();
        for (std::size_t lo = 0; lo < order.size(); lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, order.size());
            const std::size_t hi = std::min(lo + 2 * width, order.size());
            std::size_t i = lo;
            std::size_t j = mid;
            while (i < mid && j < hi) {
                if (newer(order[j], order[i])) {
                    buffer.push_back(order[j++]);
                } else {
                    buffer.push_back(order[i++]);
                }
            }
            while (i < mid)
                buffer.push_back(order[i++]);
            while (j < hi)
                buffer.push_back(order[j++]);
        }
        order.swap(buffer);
    }
    return order;
}

}  // namespace vx::probe::check
