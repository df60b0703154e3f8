/*
 * Checks the inputs of the boot-rebuild script and then runs it through BusyBox. The three files
 * under tool_path are tested first, then the store path is read from the configuration, so a
 * missing input is reported before the script starts. Each of these failures is logged and gives
 * false.
 */
#include "upgrade/perform_uplift/do_rebuild_boot.hpp"

#include "base/fs.hpp"
#include "upgrade/common/command.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/common/utils.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::perform_uplift {

namespace fs = base::fs;

DoRebuildBoot::DoRebuildBoot(const UpgradeArgs& args) : BaseUpgradeActor(args) {
    action_name = "do_rebuild_boot";
}

bool DoRebuildBoot::run() {
    log().info("start to execute the scripts of rebuild_boot");
    const std::string busybox_path = fs::join(tool_path, "sbin", "busybox");
    const std::string rebuild_boot_script_path = fs::join(tool_path, "script", "rebuild_boot.sh");
    const std::string log_path = fs::join(tool_path, "script", "log.sh");
    // The pairs point at the strings above, which outlive the loop. The first missing file ends
    // the run, so later ones are not reported.
    const std::pair<const char*, const std::string*> needed[] = {
        {"busybox_path ", &busybox_path},
        {"rebuild_boot_script_path ", &rebuild_boot_script_path},
        {"log_path ", &log_path},
    };
    for (const auto& [label, path] : needed) {
        if (!fs::isfile(*path)) {
            log().error(label + *path + " is not exists or illegal");
            return false;
        }
    }
    const std::string store_path = get_store_path(std::string(COMMON_PEV_CONF_PATH));
    if (store_path.empty()) {
        log().error("get store path failed");
        return false;
    }
    // busybox_path appears twice: first as the program to start, then as an argument handed to the
    // script.
    const base::process::Argv cmd{busybox_path,   "unshare",     "-m",       "bash",       rebuild_boot_script_path,
                                  "rebuild_boot", target_os_dir, store_path, busybox_path, log_path};
    if (Command::run_single_cmd_wirte_file(cmd, STDOUT) != 0) {
        log().error("rebuild_boot execution failed");
        return false;
    }
    log().info("rebuild_boot execution completed");
    return true;
}

}  // namespace vx::upgrade::perform_uplift
