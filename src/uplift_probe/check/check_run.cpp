// The software check's entry: every step of the package decision in its fixed
// order, the summary log lines, the summary and counters of the check result
// and the result files.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/check/selection_support.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/tool/job_lock.hpp"

namespace vx::probe::check {

namespace json = base::json;

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

// Replaces the list with its text entries in byte order, so upper case sorts before lower case:
// "attr", "Zlib" becomes "Zlib", "attr".
void sort_names(json::Value& list) {
    std::vector<std::string> names = selection::texts_of(list);
    std::sort(names.begin(), names.end());
    json::Value sorted = json::Value::array();
    for (std::string& name : names)
        sorted.push_back(std::move(name));
    list = std::move(sorted);
}

std::string joined(const json::Value& list) {
    return base::text::join(",", selection::texts_of(list));
}

}  // namespace

// Meant as the last use of the object: after run() returns, the four large containers are moved
// out and the members are left in a moved-from state. If run() throws, nothing is moved and the
// members are destroyed in the usual way.
void SoftwareCheck::run_to_exit() {
    run();
    struct Records {
        PackageDataMap src, dest;
        ProvidesMap provides;
        Trie files;
    };
    // Never freed: the process's end takes the memory back at once. Held by a static, so a
    // leak checker sees it reachable.
    [[maybe_unused]] static Records* const kept = new Records{
        std::move(src_collect_results), std::move(dest_package_info), std::move(provides), std::move(files)};
}

void SoftwareCheck::run() {
    // Before anything of the job's is touched: a second check of the job would remove the
    // target store that this one reads.
    const JobLock lock(output_debug_path, job_id);
    // Taken once the lock is held, so time spent getting the lock is not part of the reported run.
    const double start_time = now_seconds();
    const auto package_count = static_cast<std::int64_t>(src_collect_results.size());
    LOG().info("check upgrade for " + std::to_string(package_count) + " packages");

    // Has to precede the branch below: it opens the target stores and may switch enable_libsolv
    // off, as it does for an Ubuntu source.
    _init_database();
    if (enable_libsolv) {
        _classification();
        _libsolv_check();
        _check_dest_pkg_for_src();
        _check_reserved_require();
    } else {
        _check_for_ubuntu();
    }
    // These checks come after the package selection because they build on its plan; the kernel
    // check, for one, looks through the target packages planned so far before it adds its own.
    _check_kernel();
    _check_upgrade_require();
    _check_config_require();
    _check_business_software();

    // A set, because several source packages can lead to one target: a -> x and b -> x count as
    // one upgrade, not two.
    std::set<std::string> upgrade_names;
    for (const outcome::SrcToDest& entry : check_result.src_to_dest_pkg()) {
        for (const std::string& name : selection::texts_of(entry.dest_pkg()))
            upgrade_names.insert(name);
    }
    // "all upgrade" counts the target records held, including extra installs, while "upgrade"
    // counts distinct targets that replace a source package.
    LOG().info("summary: check packages: " + std::to_string(package_count) +
               ", all upgrade: " + std::to_string(dest_package_info.size()) +
               ", reserved: " + std::to_string(check_result.src_reserve_pkg().size()) +
               ", upgrade: " + std::to_string(upgrade_names.size()) +
               ", extra install: " + std::to_string(check_result.dest_extra_install_pkg().size()) +
               ", swap: " + std::to_string(check_result.src_swap_pkg().size()) +
               ", pre delete: " + std::to_string(check_result.src_pre_delete_pkg().size()) +
               ", post delete: " + std::to_string(check_result.src_post_delete_pkg().size()));

    // Sorted before the log lines and the result file are written, so both show the same order.
    // The swap list is not sorted here.
    sort_names(check_result.src_reserve_pkg());
    sort_names(check_result.src_pre_delete_pkg());
    sort_names(check_result.src_post_delete_pkg());
    sort_names(check_result.dest_extra_install_pkg());

    std::vector<std::string> upgrade_packages;
    for (const auto& [name, record] : dest_package_info)
        upgrade_packages.push_back(name);
    LOG().info("upgrade packages: " + base::text::join(",", upgrade_packages));
    LOG().info("reserved packages: " + joined(check_result.src_reserve_pkg()));
    LOG().info("swap packages: " + joined(check_result.src_swap_pkg()));
    LOG().info("pre delete packages: " + joined(check_result.src_pre_delete_pkg()));
    LOG().info("post delete packages: " + joined(check_result.src_post_delete_pkg()));

    // The following steps work on the settled plan, after the summary lines above have been
    // logged. A step that changes the plan belongs before those lines, or the logged numbers would
    // differ from the result.
    _analyse_reserved_relation();
    _analyse_low_version_packages();
    _check_qzpkgs();
    _begin_dest_records_text();
    _collect_upgrade_package_urls();
    _collect_rpm_requires();

    // Without base information of the source system the summary gets an empty object in its place.
    check_result.set_summary(start_time, src_base_info ? src_base_info->to_json() : json::Value::object(),
                             target_os_name, job_id);
    // The source count is the one taken at the start; the target count is read now, so it includes
    // records added by the steps in between.
    check_result.count_pkg_info(package_count, static_cast<std::int64_t>(dest_package_info.size()));
    // Comes last, since the summary and counters set just above are part of the check result it
    // writes.
    _write_result();
}

// Raises the level of an error entry to HIGH and marks the whole check as failed when the package
// to be deleted beforehand is the kernel. Entries for other packages keep their level.
void SoftwareCheck::_analyse_pre_delete_pkg() {
    const std::vector<std::string> pre_delete = selection::texts_of(check_result.src_pre_delete_pkg());
    for (outcome::ErrorInformation& info : check_result.error_information()) {
        const std::string pkg_name = info.src_pkg();
        if (std::find(pre_delete.begin(), pre_delete.end(), pkg_name) == pre_delete.end())
            continue;
        // An error entry may name a package for which no collected record exists; without a record
        // its short name is unknown and the entry is left as it is.
        const SoftwareCollectData* pkg_data = src_collect_results.find(pkg_name);
        if (pkg_data == nullptr)
            continue;
        const std::optional<std::string> short_name = selection::pkg_info_text(*pkg_data, "Name");
        // Compares the whole short name, so a package whose name merely begins with the kernel's
        // does not match. An entry already at HIGH is passed over, and the summary is then not
        // touched for it.
        if (short_name && *short_name == KERNEL && info.level() != CheckResultData::HIGH) {
            info.set_level(CheckResultData::HIGH);
            check_result.summary().set_result(std::string(CheckResultData::FAILED));
        }
    }
}

}  // namespace vx::probe::check
