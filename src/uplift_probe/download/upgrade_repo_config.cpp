/*
 * Swaps the host's yum repositories for one upgrade repository file and back again, running cp and
 * yum as commands with time limits. repo_pre_config sets the host's entries aside, copies the file
 * in and rebuilds the cache, undoing the switch when the copy or the cache fails; repo_post_config
 * goes the same way backwards. Both share switch_, which is bound to the two folders, and the
 * cache rebuild. The post step expects a completed pre step on the same folders.
 */
#include "uplift_probe/download/upgrade_repo_config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>

#include "base/fs.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/download/download_command.hpp"
#include "uplift_probe/download/download_paths.hpp"

namespace vx::probe::download {

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

bool ok(const std::vector<std::string>& cmd, double timeout) {
    return Command::run_single_cmd(cmd, timeout).first == Command::SUCCESS_CODE;
}

}  // namespace

UpgradeRepoConfig::UpgradeRepoConfig(std::string upgrade_repo_path_)
    : UpgradeRepoConfig(std::move(upgrade_repo_path_), std::string(REPO_DIR), UPGRADE_REPO_BACKUP_DIR) {}

// switch_ is built from the members _repo_dir and _upgrade_repo_backup_dir, not from the
// moved-from parameters, so the class has to declare it after those two.
UpgradeRepoConfig::UpgradeRepoConfig(std::string upgrade_repo_path_, std::string repo_dir,
                                     std::string upgrade_repo_backup_dir)
    : upgrade_repo_path(std::move(upgrade_repo_path_)),
      _repo_dir(std::move(repo_dir)),
      _upgrade_repo_backup_dir(std::move(upgrade_repo_backup_dir)),
      switch_(_repo_dir, _upgrade_repo_backup_dir, RepoSwitch::Placement::elsewhere) {}

std::string UpgradeRepoConfig::_copy_path() const {
    return join_entry(_repo_dir, base::fs::basename(upgrade_repo_path));
}

bool UpgradeRepoConfig::repo_pre_config() {
    if (!_backup_repo()) {
        LOG().error("%s", "fail to backup repo");
        return false;
    }
    // From here on the host's entries sit in the backup folder, so a failure has to go through
    // _undo_switch.
    if (!_cp_upgrade_repo()) {
        LOG().error("%s", "fail to cp upgrade repo file");
        _undo_switch();
        return false;
    }
    return true;
}

bool UpgradeRepoConfig::_backup_repo() {
    LOG().info("%s", "start to backup src repo");
    if (!switch_.set_aside()) {
        LOG().error("%s", "backup cmd execution failed");
        return false;
    }
    return true;
}

bool UpgradeRepoConfig::_cp_upgrade_repo() {
    LOG().info("%s", "start to cp upgrade repo");
    if (!ok({"cp", "-f", upgrade_repo_path, _repo_dir}, CP_TIMEOUT_SECONDS))
        return false;
    return _exec_yum_clean_and_makecache();
}

bool UpgradeRepoConfig::_exec_yum_clean_and_makecache() {
    static const std::map<int, std::string> num_dict = {{3, "first"}, {2, "second"}, {1, "third"}};
    LOG().info("%s", "start to exec yum clean all and yum makecache");
    LOG().info("%s", "exec yum clean all cmd");
    if (!ok({"yum", "clean", "all"}, YUM_CLEAN_TIMEOUT_SECONDS)) {
        LOG().error("%s", "yum clean all cmd execute failed");
        return false;
    }
    // The counter runs 3, 2, 1 while the timeout grows: 1000 * (3 + 1 - 3) = 1000 seconds, then
    // 2000, then 3000. num_dict holds just these keys, so a larger MAKECACHE_TRIES would make at()
    // throw.
    for (int retry_time = MAKECACHE_TRIES; retry_time > 0; --retry_time) {
        if (retry_time == MAKECACHE_TRIES)
            LOG().info("%s", "exec yum makecache cmd");
        else
            LOG().info("%s", "exec yum makecache for the " + num_dict.at(retry_time) + " time");
        if (ok({"yum", "makecache"}, MAKECACHE_TIMEOUT_STEP_SECONDS * (MAKECACHE_TRIES + 1 - retry_time)))
            return true;
        LOG().error("%s", "The " + num_dict.at(retry_time) + " execution of the yum makecache cmd failed");
    }
    LOG().error("%s", "yum makecache cmd execute failed");
    return false;
}

void UpgradeRepoConfig::_undo_switch() {
    const std::string copy = _copy_path();
    // lstat looks at the entry itself, so a link is unlinked rather than its target, and a
    // directory of that name stays.
    struct stat st {};
    if (::lstat(copy.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        ::unlink(copy.c_str());
    if (!switch_.put_back()) {
        LOG().error("%s", "recover backup repo failed");
        return;
    }
    std::error_code ec;
    // Removes the folder only when it is empty; the error code keeps a failure from throwing.
    std::filesystem::remove(_upgrade_repo_backup_dir, ec);
}

bool UpgradeRepoConfig::repo_post_config() {
    LOG().info("%s", "start to recover the original repo configuration");
    LOG().info("%s", "start to delete upgrade repo file");
    const std::string copy = _copy_path();
    if (base::fs::lexists(copy))
        std::filesystem::remove(copy);
    LOG().info("%s", "start to recover backup repo");
    if (!switch_.put_back()) {
        LOG().error("%s", "recover backup repo failed");
        return false;
    }
    LOG().info("%s", "start to delete backup dir");
    switch_.remove_backup();
    // The host's entries are already back by now, so false here means that the cache rebuild
    // failed, not the restore.
    if (!_exec_yum_clean_and_makecache())
        return false;
    LOG().info("%s", "recover the original repo configuration successfully");
    return true;
}

}  // namespace vx::probe::download
