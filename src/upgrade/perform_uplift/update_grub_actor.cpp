/*
 * Checks the two scripts, then the two names, and runs the boot-rebuild script only when all four
 * are in order. The names must be in the shared record before run() is called, because they are
 * read there and not in the constructor.
 */
#include "upgrade/perform_uplift/update_grub_actor.hpp"

#include <unistd.h>

#include "base/fs.hpp"
#include "upgrade/common/command.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::perform_uplift {

namespace fs = base::fs;

namespace {

// Both rights are asked for at once, and a missing path fails the same way, so the caller gets one
// answer for absence and for lack of rights.
bool readable_and_executable(const std::string& path) {
    return ::access(path.c_str(), R_OK | X_OK) == 0;
}

}  // namespace

UpdateGrubActor::UpdateGrubActor(UpgradeArgs& kwargs) : BaseUpgradeActor(kwargs), kwargs(kwargs) {
    action_name = "update_grub_for_suse11";
}

UpgradeActorResult UpdateGrubActor::run() {
    log().info("start to update grub by executing the scripts of rebuild_boot");
    const std::string rebuild_boot_script_path = fs::join(tool_path, "script", "rebuild_boot.sh");
    const std::string log_path = fs::join(tool_path, "script", "log.sh");
    if (!readable_and_executable(rebuild_boot_script_path)) {
        log().error("rebuild_boot_script_path " + rebuild_boot_script_path + " is not exists or illegal");
        return {false, kwargs};
    }
    if (!readable_and_executable(log_path)) {
        log().error("log_path " + log_path + " is not exists or illegal");
        return {false, kwargs};
    }
    // Absent and empty names both come out as "", so the single test below refuses either before
    // it could become an empty script argument.
    const std::string initrd_name = UpgradeArgs::text_or_empty(kwargs.initrd_name);
    const std::string vmlinuz_name = UpgradeArgs::text_or_empty(kwargs.vmlinuz_name);
    if (initrd_name.empty() || vmlinuz_name.empty()) {
        log().error("initrd_name or vmlinuz_name is None");
        return {false, kwargs};
    }
    // The kernel comes before the image.
    const base::process::Argv cmd{
        "sh", rebuild_boot_script_path, "update_grub", src_os_type, vmlinuz_name, initrd_name, log_path};
    // A missing status is unequal to 0 too, so it counts as a failed update.
    if (Command::run_single_cmd_wirte_file(cmd, STDOUT) != 0) {
        log().error("update grub failed");
        return {false, kwargs};
    }
    log().info("update grub done");
    return {true, kwargs};
}

}  // namespace vx::upgrade::perform_uplift
