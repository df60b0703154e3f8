#pragma once

// The switch of a yum repository folder: the host's entries are set aside in a backup folder
// while a repository file of the caller's stands alone in the folder, and are put back
// afterwards. The caller places and removes its own file and rebuilds yum's cache; the switcher
// moves the host's entries. Logs go to the upgrade-check log.
//
// Where the backup folder lies decides how the entries move (Placement):
// - elsewhere (the download's switch, a folder below the work folder): every entry moves, hidden
//   ones included, in listing order, each with `mv --force` through the download runner (120 s
//   each; it may cross file systems). A move that fails puts back the entries moved before it.
//   Putting back forces over a same-named entry; the backup folder is then removed with what it
//   holds. Failures are logged and answered false.
// - inside (the repository check's switch, a folder in the repository folder): the entries the
//   shell pattern * matches move (no leading ".", in byte order; the backup folder itself stays),
//   each renamed in this process and checked; a failure to set aside throws std::runtime_error,
//   and the entries moved so far stay recorded for put_back. Putting back leaves an entry whose
//   name is taken again in the backup folder (logged); only an empty backup folder is removed.
// Either way a backup folder that already holds entries (a switch never restored, which may hold
// the host's only copy of them) is refused, never added to.

#include <string>
#include <vector>

namespace vx::probe::download {

class RepoSwitch {
  public:
    enum class Placement { elsewhere, inside };

    // `repo_dir` with its final "/"; nothing on disk is touched.
    RepoSwitch(std::string repo_dir, std::string backup_dir, Placement placement);

    // Creates the backup folder when missing (elsewhere: with its parents, mode DIR_MODE;
    // inside: mode 0700) and moves the host's entries into it.
    bool set_aside();
    // Moves the entries back into the repository folder; true when none is left behind.
    bool put_back();
    // Removes the backup folder (elsewhere: with what it holds, errors thrown; inside: only
    // when it is an empty folder, a failure logged).
    void remove_backup() const;

    const std::string& repo_dir() const noexcept { return repo_dir_; }
    const std::string& backup_dir() const noexcept { return backup_dir_; }
    // inside: the entries this switch set aside and has not put back, by name.
    const std::vector<std::string>& moved() const noexcept { return moved_; }

  private:
    bool set_aside_elsewhere();
    void set_aside_inside();

    std::string repo_dir_;
    std::string backup_dir_;
    Placement placement_;
    std::vector<std::string> moved_;
};

}  // namespace vx::probe::download
