// Targets that the configuration names: the package mapping of a source
// package and the addition packages of the package-mapping file.

#include <set>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/check/selection_support.hpp"
#include "uplift_probe/check/software_check.hpp"

namespace vx::probe::check {

namespace json = base::json;

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

}  // namespace

// Looks for an exact package file in all databases first and only then for a short name, so a
// configured file name wins over a newer package. `any_row` tells the caller why nothing came
// back: false means that no row matched, true that rows matched but each was refused. The source
// package name of the entry is left empty for the caller to fill.
std::optional<SoftwareCheck::TargetEntry> SoftwareCheck::_find_configured_target(
    const std::string& name, const std::vector<std::string>& primary_db_paths, bool& any_row) {
    // Reset here so that a value from an earlier search cannot leak into this one.
    any_row = false;
    // The same package file; like every other target it must be a binary
    // package of this architecture.
    for (const std::string& path : primary_db_paths) {
        // For "attr-2.5-1.x86_64" the first form matches the file "attr-2.5-1.x86_64.rpm"; a name
        // configured with its ".rpm" ending matches through the second form.
        for (const std::string& file : {name + ".rpm", name}) {
            const auto row = SqliteDatabaseOp::search_package_by_pkg_name(file, path);
            if (!row)
                continue;
            any_row = true;
            // A refused row does not end the search: the other form, the next databases and
            // finally the short name are still tried.
            if (_check_package_invalid(*row))
                continue;
            return TargetEntry{"", selection::file_name_of(*row), row->pkgKey(), path};
        }
    }
    // Rows are gathered from all databases before sorting, so the choice is made across
    // repositories and not by the first one that has the name.
    std::vector<RowsAndDatabase> found;
    for (const std::string& path : primary_db_paths) {
        auto rows = SqliteDatabaseOp::search_all_packages_by_name(name, path);
        if (!rows.empty())
            found.emplace_back(std::move(rows), path);
    }
    // `any_row` keeps its value here: it can still be true from a refused row of the first pass.
    if (found.empty())
        return std::nullopt;
    any_row = true;
    for (const auto& [row, path] : _sort_package_info(found)) {
        if (!_check_package_invalid(row))
            return TargetEntry{"", selection::file_name_of(row), row.pkgKey(), path};
    }
    return std::nullopt;
}

// Returns true when the mapping settles the package: at least one target was found, or all of them
// are already planned. False means that no mapping exists or that nothing usable was found for a
// target not yet planned.
bool SoftwareCheck::_check_package_mapping_upgrade(const SoftwareCollectData& src_pkg_data) {
    const std::vector<std::string> primary_db_paths =
        dest_data.find_file_by_suffix(DestDatabaseOperate::PRIMARY_SQLITE);
    const std::string src_pkg_name = src_pkg_data.src_pkg_name();
    // The mapping is keyed by short name; the full package name stands in when the record has
    // none.
    const std::string mapping_name =
        selection::pkg_info_text(src_pkg_data, std::string(PKG_INFO_NAME.first)).value_or(src_pkg_name);
    const auto mapped = package_mapping.find(mapping_name);
    if (mapped == package_mapping.end())
        return false;
    std::vector<TargetEntry> found;
    std::set<std::string> present;
    const std::vector<std::string> targets = selection::texts_of(*mapped);
    for (const std::string& target : targets) {
        // Already planned targets are remembered but not collected again.
        if (_is_name_in_upgrade_packages(target)) {
            LOG().info("package " + target + " for mapping: " + src_pkg_name + " -> " + target + " already exists");
            present.insert(target);
            continue;
        }
        bool any_row = false;
        auto entry = _find_configured_target(target, primary_db_paths, any_row);
        if (entry) {
            entry->src_pkg_name = src_pkg_name;
            LOG().info("Package mapping: " + src_pkg_name + " -> " + entry->pkg_name);
            found.push_back(std::move(*entry));
        } else if (!any_row) {
            // Logged only if no row matched at all; a target whose rows were refused is not
            // reported by this line.
            LOG().error("can not find package for mapping: " + mapping_name + " -> " + target);
        }
    }
    // Holds the targets not yet planned, including those just found, so it means "missing" only
    // once `found` is known to be empty. With targets a and b and a already planned, an unfound b
    // leaves {b} and the result is false.
    std::set<std::string> missing;
    for (const std::string& target : targets) {
        if (!present.contains(target))
            missing.insert(target);
    }
    // One usable target is enough: with b found and c not, b is collected and the result is true.
    if (!found.empty()) {
        _collect_pkg_info(found);
        return true;
    }
    if (missing.empty())
        return true;
    LOG().warning("can not find package for mapping: " + mapping_name + " -> " + selection::set_repr(missing));
    return false;
}

// Adds packages that no source package leads to. A failed entry is logged and skipped, so it does
// not hold up the others.
void SoftwareCheck::_add_addition_packages() {
    LOG().info("check addition packages ...");
    const std::vector<std::string> primary_db_paths =
        dest_data.find_file_by_suffix(DestDatabaseOperate::PRIMARY_SQLITE);
    for (const std::string& entry : extra_pkg) {
        if (_is_name_in_upgrade_packages(entry)) {
            LOG().info("package " + entry + " for addition package: " + entry + " already exists");
            continue;
        }
        const std::string name = base::text::strip(entry);
        if (name.empty())
            continue;
        bool any_row = false;
        const auto found = _find_configured_target(name, primary_db_paths, any_row);
        if (!found) {
            LOG().error("can not find package for addition: " + name);
            continue;
        }
        // Both calls are needed: the first lists the package as an extra install, the second
        // collects its target record. The package key is passed with its database path because it
        // identifies a row only within that database.
        check_result.add_dest_extra_install_pkg(found->pkg_name);
        _collect_dest_package_info(found->pkg_name, found->pkg_key, found->primary_db_path);
        LOG().info("Addition package: " + name + " -> " + found->pkg_name);
    }
}

}  // namespace vx::probe::check
