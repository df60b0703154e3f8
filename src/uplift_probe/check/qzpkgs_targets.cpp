// Targets from the target system's extra (qzpkgs) repository for the packages
// that would otherwise be removed after the upgrade: packages that obsolete
// them, else a package of the same name that is at least as new.

#include <map>
#include <string>
#include <vector>

#include "uplift_probe/check/selection_support.hpp"
#include "uplift_probe/check/software_check.hpp"

namespace vx::probe::check {

namespace json = base::json;

// Looks in the target system's extra repository for replacements of source packages listed for
// removal after the upgrade, so that list has to be filled in first. Each listed name that is not
// a kernel package and has a collected record becomes a query, tried on the obsoletes rows and, if
// that yields nothing, on packages with the same short name. Accepted candidates are stored as
// source-to-target pairs and their package data is collected. The removal list itself is not
// changed here.
void SoftwareCheck::_check_qzpkgs() {
    if (dest_qzpkgs_data.repo_sources.empty())
        return;
    const std::vector<std::string> primary_db_paths =
        dest_qzpkgs_data.find_file_by_suffix(DestDatabaseOperate::PRIMARY_SQLITE);
    for (const std::string& name : selection::texts_of(check_result.src_post_delete_pkg())) {
        if (kernel_packages.contains(name))
            continue;
        const SoftwareCollectData* record = src_collect_results.find(name);
        if (record == nullptr)
            continue;
        QzpkgsQuery query;
        query.src_pkg_name = name;
        query.src_short_name = selection::pkg_info_text(*record, std::string(PKG_INFO_NAME.first)).value_or("");
        query.provide_version = {
            _split_epoch(selection::pkg_info_text(*record, std::string(PKG_INFO_EPOCH.first))),
            _split_version(selection::pkg_info_text(*record, std::string(PKG_INFO_VERSION.first))),
            _split_version(selection::pkg_info_text(*record, std::string(PKG_INFO_RELEASE.first)))};
        query.primary_db_paths = primary_db_paths;
        std::vector<TargetEntry> candidates;
        // The short circuit gives obsoletes priority: the same-name search runs only when no
        // obsoleting package was accepted, and candidates is then still empty.
        if (_check_obsoletes(query, candidates) || _check_packages(query, candidates))
            _collect_qzpkgs_info(candidates);
    }
}

bool SoftwareCheck::_check_obsoletes(const QzpkgsQuery& query, std::vector<TargetEntry>& check_result) {
    std::vector<std::vector<RowAndDatabase>> groups;
    std::map<std::string, std::size_t> group_of;
    // The obsoletes rows of all databases, newest bound first.
    std::vector<std::pair<PrimaryObsoletes, std::string>> entries;
    // Runs parallel to entries: an index from newest_first_order also selects the row and path, so
    // both vectors must be appended to together.
    std::vector<VersionMap> order_versions;
    for (const std::string& path : query.primary_db_paths) {
        for (auto& row : SqliteDatabaseOp::search_all_by_name_from_obsoletes(query.src_short_name, path)) {
            order_versions.push_back(_parse_db_result(row, path));
            entries.emplace_back(std::move(row), path);
        }
    }
    for (const std::size_t index : newest_first_order(order_versions)) {
        const auto& [row, path] = entries[index];
        const VersionMap bound = _parse_db_result(row);
        // The source version against the entry's relation and bound; each
        // comparison works on copies, so no entry changes the next one.
        if (!_compare_version(query.provide_version, row.flags().value_or(""), bound))
            continue;
        // A row without a key is looked up as -1; an empty carrier name or a missing package skips
        // the row.
        const std::int64_t key = row.pkgKey().value_or(-1);
        const std::string carrier = SqliteDatabaseOp::search_software_shortname_by_pkg_key(key, path);
        if (carrier.empty())
            continue;
        auto package = SqliteDatabaseOp::search_software_info_by_pkg_key(key, path);
        if (!package)
            continue;
        // Groups are numbered by first appearance, so carriers stay ordered by newest bound.
        // Matches for carrier a, then b, then a again give a slot 0 with two packages and b slot 1
        // with one.
        auto [slot, added] = group_of.try_emplace(carrier, groups.size());
        if (added)
            groups.emplace_back();
        groups[slot->second].emplace_back(std::move(*package), path);
    }
    for (const auto& group : groups) {
        std::vector<RowsAndDatabase> pairs;
        for (const auto& [row, path] : group)
            pairs.emplace_back(std::vector<database::PrimaryPackages>{row}, path);
        // At most one target per carrier: the first package in sorted order that
        // _check_package_invalid does not reject is taken, and a carrier without one adds nothing.
        for (const auto& [row, path] : _sort_package_info(pairs)) {
            if (_check_package_invalid(row))
                continue;
            check_result.push_back({query.src_pkg_name, selection::file_name_of(row), row.pkgKey(), path});
            break;
        }
    }
    return !check_result.empty();
}

bool SoftwareCheck::_check_packages(const QzpkgsQuery& query, std::vector<TargetEntry>& check_result) {
    std::vector<RowsAndDatabase> found;
    for (const std::string& path : query.primary_db_paths) {
        auto rows = SqliteDatabaseOp::search_all_packages_by_name(query.src_short_name, path);
        if (!rows.empty())
            found.emplace_back(std::move(rows), path);
    }
    if (found.empty())
        return false;
    for (const auto& [row, path] : _sort_package_info(found)) {
        if (_check_package_invalid(row))
            continue;
        // Only the first package that is not rejected is compared with the source version. If that
        // comparison fails, the search ends without a target and the remaining rows are not tried.
        if (!_compare_version(_parse_db_result(row), ">=", query.provide_version))
            return false;
        check_result.push_back({query.src_pkg_name, selection::file_name_of(row), row.pkgKey(), path});
        return true;
    }
    return false;
}

// The parameter hides the member of the same name, hence this->check_result for the stored result.
// A pair is added once per source and target, while package data is collected for each entry,
// listed or not.
void SoftwareCheck::_collect_qzpkgs_info(const std::vector<TargetEntry>& check_result) {
    for (const TargetEntry& entry : check_result) {
        bool listed = false;
        for (const auto& pair : this->check_result.src_to_qzpkgs_pkg()) {
            if (pair.src_pkg() != entry.src_pkg_name)
                continue;
            for (const auto& dest : pair.dest_pkg())
                listed = listed || (dest.is_string() && dest.get<std::string>() == entry.pkg_name);
        }
        if (!listed)
            this->check_result.add_src_to_qzpkgs_pkg(entry.src_pkg_name, entry.pkg_name);
        _collect_dest_package_info(entry.pkg_name, entry.pkg_key, entry.primary_db_path);
    }
}

}  // namespace vx::probe::check
