#pragma once

// The yum repository switcher of the download: repo_pre_config moves every entry of the host's
// repository folder into the backup folder (RepoSwitch, placed elsewhere), copies the upgrade repository file
// into the emptied folder and rebuilds yum's cache; repo_post_config removes the
// copy, moves the host's entries back, deletes the backup folder and rebuilds
// the cache again. Every step logs one error line in the upgrade-check log when
// it fails and the operation answers false.
//
// A switch that fails after the backup puts the host's entries back (the copy is
// removed first), so a false answer of repo_pre_config leaves the repository
// folder as it was. A backup folder that already holds entries (a switch that was
// never restored) is refused rather than mixed with or overwritten by this one.
// The backup folder is created (0o750) when missing.

#include <string>

#include "uplift_probe/download/repo_switch.hpp"

namespace vx::probe::download {

class UpgradeRepoConfig {
  public:
    static constexpr double CP_TIMEOUT_SECONDS = 120;
    static constexpr double YUM_CLEAN_TIMEOUT_SECONDS = 600;
    static constexpr int MAKECACHE_TRIES = 3;
    static constexpr double MAKECACHE_TIMEOUT_STEP_SECONDS = 1000;

    explicit UpgradeRepoConfig(std::string upgrade_repo_path);
    // With other folders (tests, tools).
    UpgradeRepoConfig(std::string upgrade_repo_path, std::string repo_dir, std::string upgrade_repo_backup_dir);

    bool repo_pre_config();
    bool repo_post_config();

    bool _backup_repo();
    bool _cp_upgrade_repo();
    static bool _exec_yum_clean_and_makecache();

    std::string upgrade_repo_path;
    std::string _repo_dir;
    std::string _upgrade_repo_backup_dir;

  private:
    // Removes the copy and moves the backup back after a failed switch.
    void _undo_switch();
    std::string _copy_path() const;
    RepoSwitch switch_;
};

}  // namespace vx::probe::download
