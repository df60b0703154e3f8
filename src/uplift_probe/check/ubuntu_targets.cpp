// Targets of a Debian-package host, chosen without the solver: the target
// package of the same name, else the packages built from the newest source
// package that the package mapping names.

#include <string>
#include <vector>

#include "base/progress.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/check/selection_support.hpp"
#include "uplift_probe/check/software_check.hpp"

namespace vx::probe::check {

namespace {

// Finds targets by searching the repository databases directly. _check_for_ubuntu first looks for
// a package of the same name and turns to package_mapping only when that fails; the mapped names
// are source package names, and one of them can give several targets. Both searches gather rows
// from the given databases before sorting them, so the newest row is chosen across repositories,
// and both register what they choose as extra installs and collect its details.
auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

// The name of the source package that a row was built from ("" without one):
// its rpm_sourcerpm without ".src.rpm" and without version and release.
std::string source_package_name(const database::PrimaryPackages& row) {
    std::string file = row.rpm_sourcerpm().value_or("");
    constexpr std::string_view suffix = ".src.rpm";
    if (file.ends_with(suffix))
        file.resize(file.size() - suffix.size());
    const std::string name = SoftwareCheck::_get_package_short_name(file);
    // When nothing could be stripped, the text has no version and release part and is not taken
    // for a source package name, so the exact comparison in the search by source package does not
    // match it.
    return name == file ? std::string() : name;
}

}  // namespace

void SoftwareCheck::_check_for_ubuntu() {
    LOG().info("check dest package for every src package ...");
    const std::vector<std::string> primary_db_paths =
        dest_data.find_file_by_suffix(DestDatabaseOperate::PRIMARY_SQLITE);
    const long long total = static_cast<long long>(src_collect_results.size());
    long long done = 0;
    for (const auto& [key, record] : src_collect_results) {
        base::progress::show(total, ++done);
        // Cuts an architecture suffix: "libc6:amd64" becomes "libc6". Without a colon, find gives
        // npos and substr keeps the whole key.
        const std::string name = key.substr(0, key.find(':'));
        const std::string target = _search_upgrade_packages(primary_db_paths, name);
        if (!target.empty()) {
            check_result.add_src_to_dest_pkg(name, target);
            continue;
        }
        const auto mapped = package_mapping.find(name);
        // A package with neither a target of its own name nor a mapping is passed over;
        // src_residual_pkg takes only names whose mapped lookup came back empty.
        if (mapped == package_mapping.end())
            continue;
        for (const std::string& mapped_name : selection::texts_of(*mapped)) {
            const std::vector<std::string> targets =
                _search_upgrade_packages_by_sourcerpm(primary_db_paths, mapped_name);
            if (targets.empty()) {
                src_residual_pkg.insert(name);
                LOG().info("can not find upgrade pkg for %s", name);
                continue;
            }
            for (const std::string& file : targets)
                check_result.add_src_to_dest_pkg(name, file);
            LOG().info("%s -> %s: upgrade to %s", name, mapped_name, selection::list_repr(targets));
        }
    }
    _add_addition_packages();
}

std::string SoftwareCheck::_search_upgrade_packages(const std::vector<std::string>& primary_db_paths,
                                                    const std::string& pkg_name) {
    std::vector<RowsAndDatabase> candidates;
    for (const std::string& path : primary_db_paths) {
        auto rows = SqliteDatabaseOp::search_all_packages_by_name(pkg_name, path);
        if (!rows.empty())
            candidates.emplace_back(std::move(rows), path);
    }
    if (candidates.empty())
        return "";
    // Rows come newest first, so the first one that passes _check_package_invalid is the target
    // and older rows serve only as fallbacks.
    for (const auto& [row, path] : _sort_package_info(candidates)) {
        if (_check_package_invalid(row))
            continue;
        const std::string result = selection::file_name_of(row);
        check_result.add_dest_extra_install_pkg(result);
        // The key is passed with the path of the database it was read from, since a pkgKey
        // identifies a row only within its own database.
        _collect_dest_package_info(result, row.pkgKey(), path);
        return result;
    }
    return "";
}

std::vector<std::string> SoftwareCheck::_search_upgrade_packages_by_sourcerpm(
    const std::vector<std::string>& primary_db_paths, const std::string& pkg_name) {
    std::vector<std::string> result;
    std::vector<RowsAndDatabase> candidates;
    for (const std::string& path : primary_db_paths) {
        // The prefix query (bound, its wildcards escaped) also gives foo-libs for
        // foo; only rows built from a source package of exactly this name count.
        std::vector<database::PrimaryPackages> rows;
        for (auto& row : SqliteDatabaseOp::search_all_packages_by_sourcerpm_shortname(pkg_name, path)) {
            if (source_package_name(row) == pkg_name)
                rows.push_back(std::move(row));
        }
        if (!rows.empty())
            candidates.emplace_back(std::move(rows), path);
    }
    if (candidates.empty())
        return result;
    const std::vector<RowAndDatabase> sorted = _sort_package_info(candidates);
    // front() is valid because only non-empty row lists became candidates. Both names refer into
    // sorted, which therefore has to outlive the loop below.
    const auto& [newest, path] = sorted.front();
    // The newest row fixes one exact source package and one database. With foo 1.0 in the first
    // database and foo 2.0 in the second, only the packages built from foo 2.0 in the second are
    // returned.
    for (const auto& row :
         SqliteDatabaseOp::search_all_packages_by_rpm_sourcerpm(newest.rpm_sourcerpm().value_or(""), path)) {
        if (_check_package_invalid(row))
            continue;
        const std::string file = selection::file_name_of(row);
        result.push_back(file);
        check_result.add_dest_extra_install_pkg(file);
        _collect_dest_package_info(file, row.pkgKey(), path);
    }
    return result;
}

}  // namespace vx::probe::check
