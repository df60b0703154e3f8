/*
 * Merges the backup's etc/shadow into the target's with the same name-keyed line helpers as the
 * gshadow merge. run() reads both files, keys their lines by account and writes the backup's lines
 * first, then those of accounts only the target has.
 */
#include "collect/setting_mirror/common_config_adapter/pwhash_shim.hpp"

#include "base/below_root.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "collect/setting_mirror/common.hpp"
#include "collect/setting_mirror/common_config_adapter/group_shadow_merge.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect::setting_mirror::common_adapter {

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

}  // namespace

ShadowAdapter::ShadowAdapter(const std::string& target_os_, const std::string& backup_dir_)
    : target_os(target_os_), backup_dir(backup_dir_) {}

base::OrderedMap<std::string> ShadowAdapter::_split_shadow(const std::vector<std::string>& contents) {
    return split_name_lines(contents);
}

void ShadowAdapter::run() {
    LOG().info("Start to merge /etc/shadow.");
    const std::string new_config = base::fs::resolve_below(target_os, shadow);
    const std::string old_config = base::fs::join(backup_dir, shadow);
    const auto files = read_for_merge(new_config, old_config);
    // Without a pair of contents to merge, run() ends here and does no write of its own.
    if (!files)
        return;
    // The pair follows the order of the call above: new tree first, backup second. Swapping them
    // would let the new tree's password lines win over the backup's.
    const base::OrderedMap<std::string> new_entries = _split_shadow(files->first);
    const base::OrderedMap<std::string> old_entries = _split_shadow(files->second);
    const std::vector<std::string> lines = merged_name_lines(old_entries, new_entries);
    write_config(new_config, lines);
    LOG().info("Successfully merged file /etc/shadow.");
}

}  // namespace vx::collect::setting_mirror::common_adapter
