// The boot entry "upgrade" that the upgrade stage makes the default starts the new tree in the
// workspace: rebuild_boot.sh records it in the tree's opt/pev/upgrade_boot_entry ("title T",
// "kernel /boot/K", "initrd /boot/I") and keeps the boot loader's configuration of before, with
// grubby's default kernel of then in its "default" ("kernel /boot/K"), in /opt/pev/loader_before.
// Before the pre-upgrade empties such a workspace, the entry goes and the default of before comes
// back, so that no boot starts a tree that is being rebuilt.
#pragma once

#include <optional>
#include <string>

namespace vx::upgrade {

struct UpgradeEntryPaths {
    std::string grubby = "/usr/sbin/grubby";
    // The boot loader's configuration of before the upgrade (the boot-time library's
    // PEV_LOADER_BEFORE).
    std::string loader_before = "/opt/pev/loader_before";
};

// The entry recorded in `workspace` (nothing there: nothing to do) removed by grubby when grubby
// still shows it, then the first of loader_before's "default" kernel and the running kernel's
// /boot/vmlinuz-<uname -r> that grubby still shows an entry of made the default again, an INFO
// line saying so (none of them shown: a WARNING, the default left as grubby chose it); then
// loader_before and the entry's record go. WorkspaceError after an ERROR line, the workspace
// untouched, when the record is no regular file or names no entry, when there is no grubby, or the
// removal or the default's change fails.
void retire_upgrade_entry(const std::string& workspace, const UpgradeEntryPaths& paths = {});

// The title of the entry that `workspace` records (its opt/pev/upgrade_boot_entry, read inside the
// tree: a regular file naming a title), when there is one: the next boot switches to that tree.
// Reads only; no error.
std::optional<std::string> recorded_upgrade_entry(const std::string& workspace);

}  // namespace vx::upgrade
