// The parsed command line of Velantrimox-upgrade: the chosen sub-command and one field per
// option of the program and of that sub-command. Flags are false unless given; text options
// hold no value unless given. The record passes unchanged from the runner to the stages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vx::kiv {

// The eight sub-commands, in the order the help lists them; None: no sub-command given.
enum class SubCommand { None, PreUpgrade, PreRollback, Rescue, Remove, Check, Backup, Partition, Swap };

// The sub-command's name on the command line ("" for None).
std::string_view sub_command_name(SubCommand command) noexcept;

struct Args {
    SubCommand command = SubCommand::None;
    // -p/--path: the sub-command's own value for pre-upgrade, rescue and check; otherwise the
    // value given before the sub-command name.
    std::optional<std::string> path{};
    bool yes = false;
    bool noreboot = false;
    bool nobackup = false;
    bool double_region = false;
    // --chroot: only "install" is accepted.
    std::optional<std::string> chroot{};
    bool force = false;
    std::optional<std::string> exclude{};
    bool local = false;
    bool retry = false;
    bool nocheck = false;
};

}  // namespace vx::kiv
