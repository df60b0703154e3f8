// The dependency relations of the kept reserved and business software, one
// relation file per piece of software under software_relation/ of the job's
// result folder.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "common/constants/configs.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/check/selection_support.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/datastruct/package_kinship.hpp"

namespace vx::probe::check {

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

bool holds(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Writes one relation file per analysed package by walking its requirements in waves.
// _collect_reserved_pkg queues the reserved packages that a wave turns up, and the loop ends once
// a wave queues none. If A requires B and B requires C, all three reserved, the waves are [A], [B]
// and [C]. Cycles end too, because an analysed package is not queued again.
void SoftwareCheck::_analyse_reserved_relation() {
    LOG().info("analyse reserved pkg relation ...");
    std::set<std::string> analyse_packages;
    for (const std::string& name : selection::texts_of(check_result.src_reserve_pkg())) {
        if (holds(keep_bundles, name) || holds(business_packages, name))
            analyse_packages.insert(name);
    }
    // Entries of src_reserved_path come in without the kept-or-business test above; the set drops
    // names found in both sources.
    analyse_packages.insert(src_reserved_path.begin(), src_reserved_path.end());

    for (const std::string& reserve_pkg : analyse_packages) {
        SoftwareRelationship relation_ship;
        relation_ship.add_package(reserve_pkg, true, true);
        std::vector<std::string> waiting_analysed_back{reserve_pkg};
        while (!waiting_analysed_back.empty()) {
            // The wave is moved out first, so that the calls below can fill the list for the next
            // wave while this one is walked; clear() gives the moved-from vector a definite empty
            // state.
            const std::vector<std::string> waiting_analysed = std::move(waiting_analysed_back);
            waiting_analysed_back.clear();
            for (const std::string& pkg_name : waiting_analysed) {
                _collect_reserved_pkg(relation_ship, pkg_name, waiting_analysed_back);
                relation_ship.set_analysed(pkg_name);
            }
        }
        const std::string relation_path = base::fs::join(output_path, "software_relation");
        if (!base::fs::exists(relation_path)) {
            base::fs::make_dirs(relation_path, common::DIR_MODE);
            // The process umask normally trims the mode given at creation, so it is set again
            // explicitly. A folder that already exists keeps its mode.
            base::fs::chmod(relation_path, common::DIR_MODE);
        }
        relation_ship.write_relationship(relation_path, reserve_pkg);
    }
}

void SoftwareCheck::_collect_reserved_pkg(SoftwareRelationship& relation_ship, const std::string& pkg_name,
                                          std::vector<std::string>& waiting_analysed_back) {
    const SoftwareCollectData* pkg_data = src_collect_results.find(pkg_name);
    // A package without collected data ends its branch: it stays in the relation but adds no
    // dependencies.
    if (pkg_data == nullptr)
        return;
    const std::vector<std::string> reserved = selection::texts_of(check_result.src_reserve_pkg());
    for (const std::string& require_pkg : pkg_data->require_pkg()) {
        if (holds(reserved, require_pkg)) {
            relation_ship.add_package(require_pkg);
            relation_ship.add_dep_for_pkg(pkg_name, require_pkg);
            if (!relation_ship.is_pkg_analysed(require_pkg))
                waiting_analysed_back.push_back(require_pkg);
        } else if (check_result.is_upgrade_pkg(require_pkg)) {
            // An upgraded requirement is recorded under its target name and not followed further;
            // one that is neither reserved nor upgraded is left out.
            relation_ship.add_dep_for_pkg(pkg_name, check_result.get_upgrade_pkg(require_pkg));
        }
    }
}

}  // namespace vx::probe::check
