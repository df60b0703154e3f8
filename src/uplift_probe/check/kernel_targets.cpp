// A kernel for the target system: the newest usable "kernel" package is added
// when none of the planned target packages is one.

#include <string>
#include <vector>

#include "common/logger_generator.hpp"
#include "uplift_probe/check/selection_support.hpp"
#include "uplift_probe/check/software_check.hpp"

namespace vx::probe::check {

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

}  // namespace

// Looks at the packages planned so far, so it has to run after the selection steps; run earlier,
// it could add a second kernel next to one chosen later.
void SoftwareCheck::_check_kernel() {
    LOG().info("check package for kernel");
    for (const std::string& name : _collect_upgrade_package_names()) {
        const SoftwareCollectData* record = dest_package_info.find(name);
        if (record == nullptr)
            continue;
        const auto short_name = selection::pkg_info_text(*record, std::string(DEST_PKG_INFO_NAME.first));
        // An absent short name compares unequal, so such a record never passes for a kernel.
        if (short_name == std::string(KERNEL))
            return;
    }
    // Rows of all repositories are pooled so that the sort ranks them against each other.
    std::vector<RowsAndDatabase> candidates;
    for (const std::string& path : dest_data.find_file_by_suffix(DestDatabaseOperate::PRIMARY_SQLITE)) {
        auto rows = SqliteDatabaseOp::search_all_packages_by_name(std::string(KERNEL), path);
        if (!rows.empty())
            candidates.emplace_back(std::move(rows), path);
    }
    if (!candidates.empty()) {
        for (const auto& [row, path] : _sort_package_info(candidates)) {
            // Refused rows are skipped in sorted order, so the first usable one is taken and the
            // return below ends the search with a single kernel added.
            if (_check_package_invalid(row))
                continue;
            const std::string name = selection::file_name_of(row);
            LOG().info("add extract install pkg %s", name);
            check_result.add_dest_extra_install_pkg(name);
            _collect_dest_package_info(name, row.pkgKey(), path);
            return;
        }
    }
    // Reached both when no repository has a kernel and when each candidate was refused. It is only
    // logged; the check goes on without a kernel.
    LOG().error("can not find package %s", std::string(KERNEL));
}

}  // namespace vx::probe::check
