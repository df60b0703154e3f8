// The first actor of every pre-rollback workflow: checks that a rollback can work and records in
// the stage record what the later actors read. The store path of /etc/pev/pev.conf must exist,
// hold an entry and the completion record of a backup that finished (base::backup_record; else
// its refusal line), the exclude folders must be valid, and the source type's own check must
// pass: SUSE 11 (the boot-loader configuration, on UEFI its stored copy and the rollback item
// of elilo.conf built from /proc/cmdline), CentOS 6 (the kernel release; on legacy boot the
// disk grub installs to, written to <store_path>/opt/pev/grub_install_device) and the other
// sources (the pev dracut module, the kernel release, the os-release ID).
//
// Failures of the checks are logged and answered with a false flag; a failed file operation (an
// unlistable store path, the grub install device file) leaves run() as base::fs::OsError.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "upgrade/pre_rollback/base_rollback_actor.hpp"

namespace vx::upgrade::pre_rollback {

// The parts of a kernel command line that the rollback item of elilo.conf takes.
struct CmdlineItems {
    // The last item beginning with "root=", as written.
    std::string root;
    // Every other item but those beginning with "BOOT_IMAGE", in order, joined by single blanks.
    std::string kept;

    bool operator==(const CmdlineItems&) const = default;
};

class RollbackCheck : public BaseRollbackActor {
  public:
    // Keeps `kwargs` by reference; reads src_os_type ("" when absent).
    explicit RollbackCheck(RollbackArgs& kwargs);

    // The items of the first line of a command line; no value after "root parameter is None or
    // get other cmdline failed" when there is no root item or nothing else is kept.
    static std::optional<CmdlineItems> parse_cmdline(const std::string& line);
    // The same for the first line of /proc/cmdline; no value after an error line when it is
    // missing, unreadable or lacks the items.
    static std::optional<CmdlineItems> _cmdline_parse();

    // (true, kwargs) after "rollback check done"; (false, kwargs) after the failing step's line.
    std::optional<RollbackActorResult> run() override;

    bool _check_for_others();
    bool _check_for_centos6(const std::string& store_path);
    bool _check_for_suse11(const std::string& store_path);

    // The five lines of the rollback item of elilo.conf for these items.
    static std::vector<std::string> boot_item_lines(const CmdlineItems& items);
    // The lines for the running kernel's command line; empty after "parse /proc/cmdline failed".
    std::vector<std::string> _boot_item_config_update();

    RollbackArgs& actor_args;
    std::string src_os_type;
};

}  // namespace vx::upgrade::pre_rollback
