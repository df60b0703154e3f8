// The rescue stage: after its opening lines (tag "rescue", banner, UTC start time) it checks the
// mount folder of the system disk and the backup store folder (each given, an existing folder
// with an entry, links followed), that the root holds no backup and the store does (the copy of
// etc/pev/pev.conf or etc/kiv/kiv.conf that a backup writes first, its store_path naming the
// folder as the running system or the other folder sees it: swapped arguments are refused with
// nothing restored), that the root is neither the running system's root seen in any way, nor the
// store or inside it, and that the store is no second view of the root (base::restore_target),
// that the store holds the completion record of a backup that finished (base::backup_record),
// and the pev shell script (a regular file the process may run); the store and the root are held
// open from before the judges of what they are (base::RestoreHold) and must still be the folders
// their paths name when the script starts;
// then runs "/bin/bash <pev.sh> rescue <store_path> <root_path>" in a session of its own with no
// time limit (Command::run_copy_script: the script and its copy end with this stage), its output
// and error output going to the stage process's standard output, base::RestoreReport's variable
// naming the file where it reports the mount points it left alone, and the held folders (with the
// store's lock) kept open in it for the copy.
// The script restores the store's trees onto the root (data/pev/dracut/99pev/lib.sh); its status
// 3 is a refusal before anything was written. Errors of the folder tests (a folder that may not be
// listed) are not caught.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "upgrade/common/constant.hpp"

namespace vx::upgrade::host_salvage {

class SystemRescue {
  public:
    SystemRescue(std::optional<std::string> root_path, std::optional<std::string> store_path);

    // True after "system rescue done,please reboot as soon as possible" (the script ended with 0);
    // false after the failing check's line or "failed to rescue system".
    bool run();

    std::optional<std::string> root_path;
    std::optional<std::string> store_path;
    // Set once the checks passed and the script that puts files back is started, unless the
    // script then refused before anything was written.
    bool restore_began = false;
    // What the script reported it left alone, "PATH (WHY)" each (base::RestoreReport).
    std::vector<std::string> left_alone;
    // The script run; tests name their own.
    std::string pev_shell{COMMON_PEV_SHELL_PATH};
};

}  // namespace vx::upgrade::host_salvage
