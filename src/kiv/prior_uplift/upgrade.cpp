#include "kiv/prior_uplift/upgrade.hpp"

#include "base/fs.hpp"
#include "kiv/common/boot_entries.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/host_boot.hpp"
#include "kiv/common/initramfs.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/prompts.hpp"
#include "kiv/common/runner.hpp"
#include "kiv/common/state_files.hpp"
#include "kiv/common/termination.hpp"
#include "kiv/common/text_readers.hpp"
#include "kiv/model/logger_adapter.hpp"
#include "kiv/workflow/run_state.hpp"

namespace vx::kiv {

namespace {

LoggerAdapter& stage_log() {
    static LoggerAdapter adapter(log(), "Pre Upgrade");
    return adapter;
}

}  // namespace

Upgrade::Upgrade() : need_ln_path{"lib", "lib64", "bin", "sbin"} {}

bool Upgrade::modify_grub_cfg(const Args& args, bool is_efi, const std::string& os_name) {
    if (!remove_kernel("upgrade", is_efi, os_name)) {
        stage_log().error("remove vmlinuz-upgrade error");
        return false;
    }
    if (args.chroot)
        return true;
    const std::vector<std::string> grub_info{"/boot/vmlinuz-upgrade", "/boot/initramfs-upgrade.img",
                                             os_name + "-Upgrade-Initramfs"};
    if (args.local) {
        if (grubby_add_kernel(grub_info, is_efi, os_name, "\"lumaro.rollback\"") != 0) {
            stage_log().error("add kernel upgrade error in --local");
            return false;
        }
    } else if (grubby_add_kernel(grub_info, is_efi, os_name, "\"rd.break\"") != 0) {
        stage_log().error("add kernel upgrade error");
        return false;
    }
    if (!remove_grub_cfg_args("upgrade", is_efi, os_name)) {
        stage_log().error("remove kernel cmd error");
        return false;
    }
    if (processor_type() != "aarch64")
        return true;
    stage_log().info("start to add grub args for upgrade");
    if (add_grub_cfg_args("upgrade", is_efi, os_name))
        return true;
    stage_log().error("add grub args error");
    return false;
}

bool Upgrade::make_initramfs(const Args& args, bool is_efi, const std::string& os_name) {
    if (!set_dracut_module(args, "upgrade")) {
        stage_log().error("Make initramfs for upgrade error");
        return false;
    }
    return modify_grub_cfg(args, is_efi, os_name);
}

bool Upgrade::make_initramfs_for_upgrade(const Args& args) {
    const std::string os_name = get_key_value_from_file(std::string(COMMON_OS_RELEASE_PATH), "ID");
    if (os_name.empty()) {
        stage_log().error("get os_name error");
        return false;
    }
    const bool is_efi = host_is_efi();
    if (!base::fs::lexists(std::string(DRACUT_MODULE) + "/" + std::string(KIV_MODULE))) {
        stage_log().error("can not found kiv module in your system");
        return false;
    }
    stage_log().info("set dracut module for upgrade.");
    if (!make_initramfs(args, is_efi, os_name))
        return false;
    if (!flush_data_to_disk()) {
        stage_log().error("flush data to disk failed");
        return false;
    }
    stage_log().debug("make initramfs for upgrade done");
    return true;
}

bool Upgrade::upgrade(const Args& args) {
    log_stage_opening(stage_log(), COMMON_PRIOR_UPLIFT_STAGE);
    if (!backup_complete()) {
        stage_log().error("current backup data is not complete");
        return false;
    }
    run_state().start_prior_uplift_time = now_seconds();
    if (!make_initramfs_for_upgrade(args)) {
        stage_log().error("can not make initramfs for upgrade.");
        return false;
    }
    stage_log().info("start to do upgrade before reboot");
    cal_time_and_log(*run_state().start_prior_uplift_time, "pre-upgrade");
    if (ask_for_reboot(args)) {
        start_reboot();
        return true;
    }
    const std::string facts(COMMON_CHECK_RESULT_PATH);
    write_topic_to_file(facts, "stage");
    write_item_to_file(facts, "current_stage", "upgrade_stage");
    stage_log().info("reboot aborted.You need reboot as soon as possbile");
    return true;
}

}  // namespace vx::kiv
