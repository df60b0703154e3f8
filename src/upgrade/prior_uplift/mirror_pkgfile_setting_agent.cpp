/*
 * Starts the client program to collect the host's package configuration and, for some source
 * types, to apply it to the new tree. run() drives both halves: on a source other than UBUNTU the
 * collection must succeed before the settings line is logged and the bridge map saved, and the
 * application comes last. The release read by the constructor decides the level of the collection
 * and whether a bridge map is made. The policy record is read for the log line between the halves
 * and then named to the apply command.
 */
#include "upgrade/prior_uplift/mirror_pkgfile_setting_agent.hpp"

#include <sys/stat.h>

#include <exception>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "collect/pkgfile_setting/config_check_data.hpp"
#include "common/bridge_ports.hpp"
#include "common/command_executor.hpp"
#include "common/constants/configs.hpp"
#include "common/constants/paths.hpp"
#include "common/host_root.hpp"
#include "common/os_release.hpp"
#include "upgrade/common/command.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/common/utils.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::prior_uplift {

namespace {

constexpr std::string_view kClient = "Velantrimox-client";

// umask can be read only by setting it, so the old mask is put back by the second call. The mask
// belongs to the whole process, so nothing may come between the two calls.
mode_t current_umask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// False for a release id without an entry. The entry's value is compared as leading text and not
// as a number: a prefix "11" would match "11.4" and also "110".
bool bridge_map_wanted(const std::string& os_id, const std::string& os_version) {
    const std::string_view* prefix = common::BRIDGE_MIGRATION_IN_INITRAMFS_OS.find(os_id);
    return prefix != nullptr && os_version.starts_with(*prefix);
}

}  // namespace

std::string SyncRpmConfigActor::replaced_settings_line(const std::string& record_path) {
    namespace setting = collect::pkgfile_setting;
    std::vector<std::string> replaced;
    // A record that cannot be read changes only the wording of the line; nothing is raised for it,
    // so run() goes on.
    try {
        replaced = setting::replaced_by_default(base::json::load_file(record_path));
    } catch (const std::exception& e) {
        return "the settings files that the policy replaces are not known: " + record_path + " could not be read (" +
               e.what() + ")";
    }
    std::string line = std::to_string(replaced.size()) +
                       " changed settings files of the host will be replaced by the new system's defaults, each "
                       "kept beside as .rpmsave (the list: " +
                       std::string(setting::REPLACED_KEY) + " of " + record_path + ")";
    // With no replaced file the line ends after the count and the place of the list.
    if (!replaced.empty())
        line += ": " + base::text::repr(replaced);
    return line;
}

SyncRpmConfigActor::SyncRpmConfigActor(const UpgradeActorArgs& args)
    : BaseUpgradeActor(args), check_result_path(UpgradeActorArgs::text(args.check_result_path)) {
    const common::os_release::Record release = common::os_release::running_release(common::host_root().string());
    os_id = release.id;
    os_version = release.version_id;
}

std::vector<std::pair<std::string, std::string>> SyncRpmConfigActor::get_bridge_interface_mapping() {
    const common::CommandResult result = common::CommandExecutor::run_single_cmd({"brctl", "show"});
    // A failed command is no reason to stop: the empty list makes run() save a map without
    // entries.
    if (result.status != 0) {
        log().error("brctl show fail, failed reason: " + result.error);
        return {};
    }
    return common::bridge_ports(result.output.value_or(""));
}

// Centos "7.9" begins with "7" and gives "package"; centos "6.10" has a row but matches neither
// prefix and gives "file". A new row must fill both prefixes, since one left out is an empty view,
// with which every version begins.
std::string config_check_level(const std::string& os_id, const std::string& os_version) {
    for (const CollectByPackageRow& row : COLLECT_BY_PACKAGE_SYSTEM)
        if (row.os_id == os_id)
            for (std::string_view prefix : row.version_prefixes)
                if (os_version.starts_with(prefix))
                    return "package";
    return "file";
}

std::string SyncRpmConfigActor::get_config_policy_collect_type() const {
    return config_check_level(os_id, os_version);
}

std::string SyncRpmConfigActor::bridge_map_text(const std::vector<std::pair<std::string, std::string>>& mapping) {
    base::json::Value object = base::json::Value::object();
    // The interface is the key, so many ports of one bridge each keep their own entry.
    for (const auto& [interface, bridge] : mapping)
        object[interface] = bridge;
    return base::json::dumps(object);
}

bool SyncRpmConfigActor::run() {
    log_stage_start("sync_pkgfile_setting", COMMON_SYNC_PKGFILE_SETTING_STAGE);
    log().info("start to sync rpm config");
    if (src_os_type != UBUNTU) {
        const std::optional<int> status =
            Command::run_single_cmd_wirte_file({std::string(kClient), "rpm-config-collect", "-o", check_result_path,
                                                "-d", rpm_dir, "-t", get_config_policy_collect_type()},
                                               STDOUT);
        // The status is optional, and an absent one also differs from 0, so a command that gave no
        // status counts as failed.
        if (status != 0) {
            log().error("failed to execute default configuration policy collection");
            return false;
        }
        // Logged before the application below; its text has no effect on the answer of the step.
        log().info(replaced_settings_line(common::on_host(common::DEFAULT_CONFIG_POLICY)));
        if (bridge_map_wanted(os_id, os_version)) {
            const std::string path = common::on_host(common::BRIDGE_INTERFACE_MAPPING);
            std::optional<mode_t> mode;
            // A mode is chosen only for a new file: umask 022 gives 0644, umask 077 gives 0600.
            // lexists also counts a dangling link as present.
            if (!base::fs::lexists(path))
                mode = 0644 & ~current_umask();
            base::fs::write_file_atomic(path, bridge_map_text(get_bridge_interface_mapping()), mode);
        }
    }
    // OTHERS passes through both halves and UBUNTU through this one alone; for the remaining types
    // the step ends here with true.
    if (src_os_type == OTHERS || src_os_type == UBUNTU) {
        const std::string store_path = get_store_path(common::on_host(COMMON_PEV_CONF_PATH));
        // Without a store path there is no backup folder to name to the apply command, so the step
        // fails first.
        if (store_path.empty())
            return false;
        const std::optional<int> status = Command::run_single_cmd_wirte_file(
            {std::string(kClient), "default-config-apply", "--target_os_dir", target_os_dir, "--system_backup_dir",
             store_path, "--config_result", std::string(common::DEFAULT_CONFIG_POLICY)},
            STDOUT);
        if (status != 0) {
            log().error("failed to execute the default configuration policy");
            return false;
        }
    }
    log().info("Sync rpm config done");
    return true;
}

}  // namespace vx::upgrade::prior_uplift
