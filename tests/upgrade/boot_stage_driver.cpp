// boot_stage_driver upgrade SUSE11|CENTOS6|UBUNTU|OTHERS
// boot_stage_driver pre-rollback SUSE11|CENTOS6|OTHERS
// The boot-rebuild actors of the upgrade stage and the rollback check and boot entry actors of
// the pre-rollback stage, in their workflows' order, for the sandbox tests: each actor made from
// the stage's one record right before its run; the first false flag logs "<action_name> failed"
// and ends the run with status 1. The upgrade record holds the workspace and target name of
// /etc/pev/pev.conf (SUSE 11 and CentOS 6) and "/tools". Once the run ends, the record's keys are
// printed as "key=value" lines on standard output. An escaping error prints "Abnormal exit,
// error: ..." and gives status 1; an interrupt ends the run with 128 + N.
#include <exception>
#include <iostream>
#include <string>

#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/common/stage_flow.hpp"
#include "upgrade/common/utils.hpp"
#include "upgrade/logger/log.hpp"
#include "upgrade/perform_uplift/boot_check_actor.hpp"
#include "upgrade/perform_uplift/do_rebuild_boot.hpp"
#include "upgrade/perform_uplift/rebuild_initramfs_actor.hpp"
#include "upgrade/perform_uplift/run_level_actor.hpp"
#include "upgrade/perform_uplift/update_grub_actor.hpp"
#include "upgrade/perform_uplift/upgrade_prepare_actor.hpp"
#include "upgrade/pre_rollback/make_grub_entry.hpp"
#include "upgrade/pre_rollback/rollback_check.hpp"

namespace {

using namespace vx::upgrade;
using perform_uplift::UpgradeArgs;
using pre_rollback::RollbackArgs;

void print(const std::string& key, const std::optional<std::string>& value) {
    if (value)
        std::cout << key << "=" << *value << "\n";
}
void print(const std::string& key, const std::optional<bool>& value) {
    if (value)
        std::cout << key << "=" << (*value ? "True" : "False") << "\n";
}
void print(const std::string& key, const std::optional<pre_rollback::TextList>& value) {
    if (value)
        std::cout << key << "=" << vx::base::text::repr(*value) << "\n";
}

int upgrade(const std::string& type) {
    UpgradeArgs record;
    record.target_os_dir = get_work_space_from_pev_conf(std::string(COMMON_PEV_CONF_PATH));
    record.tool_path = std::string(COMMON_TOOL_PATH);
    bool ok = false;
    if (type == SUSE11 || type == CENTOS6) {
        record.src_os_type = type;
        record.target_os_name = get_target_os_name_from_pev_conf(std::string(COMMON_PEV_CONF_PATH));
        UpgradeArgs* args = &record;
        ok = run_pair_actor<perform_uplift::RebuildInitramfsActor>(args) &&
             run_pair_actor<perform_uplift::UpdateGrubActor>(args) &&
             run_pair_actor<perform_uplift::RunLevelActor>(args);
    } else {
        ok = run_flag_actor<perform_uplift::UpgradePrepareActor>(record) &&
             run_flag_actor<perform_uplift::BootCheckActor>(record) &&
             run_flag_actor<perform_uplift::DoRebuildBoot>(record);
    }
    if (!ok)
        log().error("rebuild boot failed");
    print("target_os_dir", record.target_os_dir);
    print("tool_path", record.tool_path);
    print("src_os_type", record.src_os_type);
    print("target_os_name", record.target_os_name);
    print("initrd_name", record.initrd_name);
    print("vmlinuz_name", record.vmlinuz_name);
    return ok ? 0 : 1;
}

int pre_rollback_stage(const std::string& type) {
    RollbackArgs record(type);
    RollbackArgs* args = &record;
    // The scan and the actors that put the rollback kernel and initramfs in place come between.
    const bool ok =
        run_pair_actor<pre_rollback::RollbackCheck>(args) && run_pair_actor<pre_rollback::MakeGrubEntry>(args);
    print("src_os_type", record.src_os_type);
    print("store_path", record.store_path);
    print("exclude_dir_list", record.exclude_dir_list);
    print("kernel_version", record.kernel_version);
    print("grub_cfg_path", record.grub_cfg_path);
    print("is_efi", record.is_efi);
    print("boot_item_config_list", record.boot_item_config_list);
    print("default_boot_item", record.default_boot_item);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::string(argv[1]) != "upgrade" && std::string(argv[1]) != "pre-rollback")) {
        std::cerr << "usage: boot_stage_driver upgrade|pre-rollback SRC_OS_TYPE\n";
        return 2;
    }
    vx::base::interrupt::install("boot_stage_driver");
    try {
        log();
        return std::string(argv[1]) == "upgrade" ? upgrade(argv[2]) : pre_rollback_stage(argv[2]);
    } catch (const std::exception& error) {
        std::cerr << "Abnormal exit, error: " << error.what() << "\n";
        return 1;
    }
}
