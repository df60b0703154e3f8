#include "upgrade/host_salvage/system_rescue.hpp"

#include <unistd.h>

#include "base/fs.hpp"
#include "upgrade/common/command.hpp"
#include "upgrade/common/stage_flow.hpp"

namespace vx::upgrade::host_salvage {

namespace fs = base::fs;

namespace {

// An existing folder (links followed) with at least one entry; base::fs::OsError when it cannot
// be listed.
bool is_filled_folder(const std::string& path) {
    return fs::exists(path) && fs::isdir(path) && !fs::listdir(path).empty();
}

}  // namespace

SystemRescue::SystemRescue(std::optional<std::string> root_path, std::optional<std::string> store_path)
    : root_path(std::move(root_path)), store_path(std::move(store_path)) {}

bool SystemRescue::run() {
    log_stage_start("rescue", COMMON_RESCUE_STAGE);
    if (!root_path || root_path->empty()) {
        log().error("root path must be specified, can not be null");
        return false;
    }
    if (!is_filled_folder(*root_path)) {
        log().error("root path " + *root_path + " is not exists, not a directory or empty");
        return false;
    }
    if (!store_path || store_path->empty()) {
        log().error("store_path must be specified, can not be null");
        return false;
    }
    if (!is_filled_folder(*store_path)) {
        log().error("store path " + *store_path + " is not exists, not a directory or empty");
        return false;
    }
    if (!fs::isfile(pev_shell) || ::access(pev_shell.c_str(), X_OK) != 0) {
        log().error("can not find pev.sh or access error");
        return false;
    }
    log().info("start to do system rescue");
    restore_began = true;
    const std::optional<int> status =
        Command::run_single_cmd_wirte_file({"/bin/bash", pev_shell, "rescue", *store_path, *root_path}, STDOUT);
    if (status != 0) {
        log().error("failed to rescue system");
        return false;
    }
    log().info("system rescue done,please reboot as soon as possible");
    return true;
}

}  // namespace vx::upgrade::host_salvage
