// The per-package target decision of the solver path: swap, configured
// pre-delete, reserved, mapped or looked-up targets; the target lookup of one
// source package; and the require closures of the kept software.

#include <algorithm>
#include <string>
#include <vector>

#include "base/progress.hpp"
#include "common/constants/choices.hpp"
#include "common/constants/configs.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/check/selection_support.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/tool/utils.hpp"

namespace vx::probe::check {

namespace json = base::json;

namespace {

// Decides the fate of the collected source packages and records targets and deletions in
// check_result. _check_dest_pkg_for_src puts a package through ordered tests, and the first that
// settles it ends its turn; _check_upgrade_package takes what is left and asks
// libsolv_check_result before the repository databases, so the solver result must be there first.
// The require closures serve twice: before the loop they tell which software may be reserved, and
// after it, once targets are known, they narrow src_reserved_pkg.
auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

bool holds(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// The order of the tests is the order of precedence: a package that is in both PRE_DELETE_PACKAGES
// and keep_bundles is deleted, because the pre-delete test comes first. The constants are compared
// with the short name, while results are stored under the full key of src_collect_results.
void SoftwareCheck::_check_dest_pkg_for_src() {
    LOG().info("check dest package for every src package ...");
    const SqliteDatabaseOp::ReadCache read_cache;
    const std::vector<std::string> business_and_requires = _collect_software_and_requires(business_packages);
    const std::vector<std::string> reserve_and_requires = _collect_software_and_requires(keep_bundles);
    const long long total = static_cast<long long>(src_collect_results.size());
    long long done = 0;
    for (const auto& [name, record] : src_collect_results) {
        base::progress::show(total, ++done);
        const std::string short_name =
            selection::pkg_info_text(record, std::string(PKG_INFO_NAME.first)).value_or(name);
        if (schema == common::UpgradeSchemeType::DNF_UPGRADE &&
            common::contains(common::SRC_SWAP_PACKAGES, short_name)) {
            check_result.add_src_swap_pkg(name);
            continue;
        }
        // There is no continue here: a kernel package is noted and still needs a decision from the
        // tests below.
        if (short_name == KERNEL)
            kernel_packages.insert(name);
        if (common::contains(common::PRE_DELETE_PACKAGES, short_name)) {
            const std::string reason = "config pre delete package";
            check_result.add_error_information({.src_pkg_name = name,
                                                .dest_pkg_name = "",
                                                .conflict_details = reason,
                                                .conflict_type = std::string(CheckResultData::REQUIRE_CONFLICT),
                                                .level = CheckResultData::MEDIUM});
            check_result.add_src_pre_delete_pkg(name);
            check_result.add_delete_pkg_reason(name, reason);
            continue;
        }
        if (holds(keep_bundles, name)) {
            files.add(record.get("files"));
            src_reserved_pkg.insert(name);
            continue;
        }
        if (_check_package_mapping_upgrade(record))
            continue;
        _check_upgrade_package(record, business_and_requires, reserve_and_requires);
    }
    read_ahead.clear();
    // The union is taken before the narrowing, so a name that _filter_reserved_package drops from
    // src_reserved_pkg stays in src_residual_pkg.
    src_residual_pkg.insert(src_reserved_pkg.begin(), src_reserved_pkg.end());
    // This must follow the loop, since its closures ask check_result which packages are upgraded
    // and the loop records that.
    _filter_reserved_package();
    _add_addition_packages();
}

void SoftwareCheck::_check_upgrade_package(const SoftwareCollectData& src_pkg_data,
                                           const std::vector<std::string>& business_and_requires,
                                           const std::vector<std::string>& reserve_and_requires) {
    const std::string name = src_pkg_data.src_pkg_name();
    // A package that the solver lists for deletion leaves here without a target and is counted
    // neither as reserved nor as residual.
    if (libsolv_check_result.map_or_empty("src_pre_delete_pkg").contains(name))
        return;
    std::vector<std::string> targets;
    // The first map with a non-empty list wins. If src_to_dest_pkg holds an empty list for a
    // package and src_to_qzpkgs_pkg holds one name, the loop goes on and takes that name.
    for (const char* member : {"src_to_dest_pkg", "src_to_qzpkgs_pkg"}) {
        const json::Value& map = libsolv_check_result.map_or_empty(member);
        if (const auto it = map.find(name); it != map.end())
            targets = selection::texts_of(*it);
        if (!targets.empty())
            break;
    }
    if (!targets.empty()) {
        for (const std::string& target : targets) {
            const std::string file = add_rpm_after_package_name(target);
            check_result.add_src_to_dest_pkg(name, file);
            _collect_dest_package_info(file);
        }
        return;
    }
    // Reserving comes second to upgrading: software in a closure is kept only when the solver gave
    // no target, and the database lookup below is then skipped.
    if (holds(business_and_requires, name) || holds(reserve_and_requires, name)) {
        files.add(src_pkg_data.get("files"));
        src_reserved_pkg.insert(name);
        return;
    }
    // The first database with a match ends the search, so the order of the paths decides; versions
    // in different databases are not compared here.
    for (const std::string& path : dest_data.find_file_by_suffix(DestDatabaseOperate::PRIMARY_SQLITE)) {
        const auto row = SqliteDatabaseOp::search_package_by_pkg_name(add_rpm_after_package_name(name), path);
        if (row) {
            const std::string file = selection::file_name_of(*row);
            check_result.add_src_to_dest_pkg(name, file);
            _collect_dest_package_info(file);
            return;
        }
    }
    src_residual_pkg.insert(name);
}

void SoftwareCheck::_collect_pkg_info(const std::vector<TargetEntry>& entries) {
    for (const TargetEntry& entry : entries) {
        check_result.add_src_to_dest_pkg(entry.src_pkg_name, entry.pkg_name);
        _collect_dest_package_info(entry.pkg_name, entry.pkg_key, entry.primary_db_path);
    }
}

// ---- require closures ----

std::vector<std::string> SoftwareCheck::_collect_software_and_requires(const std::vector<std::string>& packages,
                                                                       bool check_upgrade) {
    // The vector keeps the order in which names are first met, and the set beside it drops those
    // that several closures share.
    std::vector<std::string> result;
    std::set<std::string> seen;
    for (const std::string& name : packages) {
        for (std::string& required : _collect_src_require_packages(name, check_upgrade)) {
            // insert copies the name into the set, so the string is still whole when it is moved
            // into the result.
            if (seen.insert(required).second)
                result.push_back(std::move(required));
        }
    }
    return result;
}

// Walks the requires breadth first from one package. The result is all_requires, sorted by name,
// and it holds pkg_name itself even when that package has no record or is upgraded.
std::vector<std::string> SoftwareCheck::_collect_src_require_packages(const std::string& pkg_name, bool check_upgrade) {
    std::vector<std::string> collected_requires;
    std::vector<std::string> wait_collected_requires{pkg_name};
    std::set<std::string> all_requires{pkg_name};
    while (!wait_collected_requires.empty()) {
        // The pass is taken out of the work list first, because the helpers append to that list
        // while the pass is being walked.
        const std::vector<std::string> pass = std::exchange(wait_collected_requires, {});
        for (const std::string& name : pass) {
            // An upgraded package stays in the closure if a require named it, but its own requires
            // are not followed.
            if (check_upgrade && check_result.is_upgrade_pkg(name))
                continue;
            // Marked before the record is looked up, so a name without a record is not queued
            // again by a later requirer.
            collected_requires.push_back(name);
            const SoftwareCollectData* record = src_collect_results.find(name);
            if (record == nullptr)
                continue;
            if (check_upgrade)
                _collect_reserved_requires(*record, all_requires, collected_requires, wait_collected_requires);
            else
                _collect_requires(*record, all_requires, collected_requires, wait_collected_requires);
        }
    }
    return {all_requires.begin(), all_requires.end()};
}

void SoftwareCheck::_collect_reserved_requires(const SoftwareCollectData& pkg_data, std::set<std::string>& all_requires,
                                               std::vector<std::string>& collected_requires,
                                               std::vector<std::string>& wait_collected_requires) {
    const json::Value& rpm_requires = pkg_data.get("rpm_requires");
    for (auto it = rpm_requires.begin(); it != rpm_requires.end(); ++it) {
        const ParsedRequire parsed = _parse_require(it.key());
        // A require that a target package can meet does not tie the installed provider to the
        // host, so that provider is not followed from here.
        if (!_search_extra_install_pkg_for_require(parsed, pkg_data.src_pkg_name()).pkg_name.empty())
            continue;
        const std::string provider = it.value().is_string() ? it.value().get<std::string>() : "";
        all_requires.insert(provider);
        if (!holds(collected_requires, provider))
            wait_collected_requires.push_back(provider);
    }
}

// Example: a business package needs only liba. If a target package meets that require, liba is
// missing from the new closure and leaves src_reserved_pkg, unless keep_bundles names it or
// another closure member still needs it.
void SoftwareCheck::_filter_reserved_package() {
    const std::vector<std::string> business = _collect_software_and_requires(business_packages, true);
    const std::vector<std::string> keep = _collect_software_and_requires(keep_bundles, true);
    std::set<std::string> narrowed;
    for (const std::string& name : src_reserved_pkg) {
        if (holds(business, name) || holds(keep, name) || holds(keep_bundles, name))
            narrowed.insert(name);
    }
    src_reserved_pkg = std::move(narrowed);
}

}  // namespace vx::probe::check
