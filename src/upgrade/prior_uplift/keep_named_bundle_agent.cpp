/*
 * Splits the installed packages into reserved and removed and starts the reserve chain with both
 * lists. The reserved entries come from the check result, with the labels of the tool's own
 * package added; the removed list is the installed labels minus everything the reserved entries
 * stand for. Each early exit happens before the chain starts, so a failed check or an empty
 * package listing leaves the new tree untouched by it.
 */
#include "upgrade/prior_uplift/keep_named_bundle_agent.hpp"

#include <memory>
#include <set>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/constants/configs.hpp"
#include "common/rpm_query.hpp"
#include "upgrade/common/check_verdict.hpp"
#include "upgrade/common/command.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/logger/log.hpp"
#include "upgrade/prior_uplift/keep_bundle/keep_bundle.hpp"
#include "upgrade/prior_uplift/keep_bundle/mirror_safekeep_store_agent.hpp"

namespace vx::upgrade::prior_uplift {

namespace {

// Tolerates a malformed record: a missing or non-array list gives no entries, and items that are
// not strings are skipped.
std::vector<std::string> reserve_entries(const base::json::Value& record) {
    std::vector<std::string> entries;
    if (!record.is_object())
        return entries;
    const auto list = record.find("src_reserve_pkg");
    if (list == record.end() || !list->is_array())
        return entries;
    for (const auto& item : *list)
        if (item.is_string())
            entries.push_back(item.get<std::string>());
    return entries;
}

// The installed labels that `rpm -q -- name` prints (none when it fails).
std::vector<std::string> installed_labels(const std::string& name) {
    std::vector<std::string> labels;
    const auto [status, output] = Command::run_single_cmd_ret_code_and_msg(common::rpm::installed_query(name));
    if (status != 0)
        return labels;
    for (const std::string& line : base::text::splitlines(output))
        if (std::string label = base::text::strip(line); !label.empty())
            labels.push_back(std::move(label));
    return labels;
}

}  // namespace

ReserveSpecifiedPackageActor::ReserveSpecifiedPackageActor(const UpgradeActorArgs& args)
    : BaseUpgradeActor(args), check_result(check_verdict(outcome()).verdict) {}

bool ReserveSpecifiedPackageActor::_is_rpm_pkg(const std::string& line) {
    return keep_bundle::is_rpm_pkg(line);
}

bool ReserveSpecifiedPackageActor::run() {
    log_stage_start("sync_reserve_rpm", COMMON_SYNC_RESERVE_RPM_STAGE);
    if (check_result != "success") {
        log().error("upgrade check result failed, please check");
        return false;
    }
    auto reserved = std::make_shared<std::vector<std::string>>(reserve_entries(outcome()));
    const std::string tool_name =
        std::string(src_os_type == CENTOS6 || src_os_type == SUSE11 ? common::LOW_KERNEL_TOOL_NAME : common::TOOL_NAME);
    for (std::string& label : installed_labels(tool_name))
        reserved->push_back(std::move(label));
    // Empty only when the check result names no package and the tool's package query gives no
    // label either.
    if (reserved->empty()) {
        log().info("no reserved packages, but need to reserve " + tool_name);
        return false;
    }

    int status = 0;
    std::vector<std::string> installed = keep_bundle::installed_packages(status);
    if (installed.empty()) {
        log().error("get installed packages failed, rpm -qa returned %d and no package", status);
        return false;
    }

    // A reserved entry protects the labels it stands for, not only the text as written.
    std::set<std::string> kept(reserved->begin(), reserved->end());
    // An entry may be a bare name while the installed list holds full labels: for "foo", the query
    // might print "foo-1.0-1.x86_64", and both go into the set. With the name alone, that label
    // would count as removed.
    for (const std::string& entry : *reserved)
        for (std::string& label : installed_labels(entry))
            kept.insert(std::move(label));
    auto removed = std::make_shared<std::vector<std::string>>();
    // The test comes before the move, since a moved-from label can no longer be compared.
    for (std::string& label : installed)
        if (!kept.contains(label))
            removed->push_back(std::move(label));

    keep_bundle::ReserveArgs kwargs;
    kwargs.reserved_pkgs = reserved;
    kwargs.removed_pkgs = removed;
    // rpm accepts only an absolute path for --root, which the purge builds from this value.
    kwargs.target_os_dir = base::fs::abspath(target_os_dir);
    kwargs.workspace = workspace;
    kwargs.sync_files_dir = sync_files_dir;
    return keep_bundle::ReservePackageActor::run(kwargs);
}

}  // namespace vx::upgrade::prior_uplift
