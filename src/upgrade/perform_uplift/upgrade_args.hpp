// The keyword dictionary of the upgrade stage's boot-rebuild actors: one record per stage run,
// made by the stage workflow and held by reference by every actor, so that the keys
// RebuildInitramfsActor adds (initrd_name, vmlinuz_name) reach UpdateGrubActor. Nothing copies
// it. A key is absent until written; an absent key reads as the empty text.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vx::upgrade::perform_uplift {

struct UpgradeArgs {
    UpgradeArgs() = default;
    UpgradeArgs(const UpgradeArgs&) = delete;
    UpgradeArgs& operator=(const UpgradeArgs&) = delete;

    // Root of the new OS tree (the workspace of the pev configuration); every source.
    std::optional<std::string> target_os_dir;
    // The tool folder, "/tools" as the workflows pass it; every source.
    std::optional<std::string> tool_path;
    // "SUSE11" or "CENTOS6"; absent for Ubuntu and the other sources.
    std::optional<std::string> src_os_type;
    // The target OS name of the pev configuration; SUSE 11 and CentOS 6 only.
    std::optional<std::string> target_os_name;
    // Base names of the new initramfs image and of the kernel in /boot (RebuildInitramfsActor).
    std::optional<std::string> initrd_name;
    std::optional<std::string> vmlinuz_name;

    // The names of the keys present, in the order above.
    std::vector<std::string> keys() const;

    static std::string text_or_empty(const std::optional<std::string>& key) { return key.value_or(std::string()); }
};

}  // namespace vx::upgrade::perform_uplift
