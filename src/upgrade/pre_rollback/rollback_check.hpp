// The first actor of every pre-rollback workflow: checks that a rollback can work and records in
// the stage record what the later actors read. The store path of /etc/pev/pev.conf must exist,
// hold an entry and the completion record of a backup that finished (base::backup_record; else
// its refusal line), the exclude folders must be valid, and the source type's own check must
// pass: SUSE 11 (the boot-loader configuration, on UEFI its stored copy and the rollback item
// of elilo.conf built from /proc/cmdline), CentOS 6 (the kernel release; on legacy boot the
// disk grub installs to, written to <store_path>/opt/pev/grub_install_device) and the other
// sources (the pev dracut module, the kernel release, the os-release ID).
//
// Before the source type's check, the rollback boot's count of its restore's room must fit in that
// boot's memory (boot_count_memory): the count that the boot's room judge sorts is made here, on
// the running system, by the pev shell script's "sort-size" over the store and "/"; a count that
// cannot be made here is logged as a warning and judged at the boot alone.
//
// Failures of the checks are logged and answered with a false flag; a failed file operation (an
// unlistable store path, the grub install device file) leaves run() as base::fs::OsError.
#pragma once

#include <cstdint>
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

// What the rollback boot's room judge needs of the boot's memory for its sort, against what the
// boot has for it (KiB but the lines and bytes).
struct BootCountMemory {
    // The lines that the sort gets (an entry of the store's trees or of the root's trees that they
    // land on, an attribute set, a few of the judge's own) and their bytes.
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
    // What its temporary files take in TMPDIR, a tmpfs of the boot's memory: the lines, and twice
    // them where they make more runs than one merge takes.
    std::uint64_t spilled_kib = 0;
    // The memory (MemTotal), the half that a tmpfs may take, and what is kept of that half for
    // the boot image's own files and the sort's buffer.
    std::uint64_t memory_kib = 0;
    std::uint64_t tmpfs_kib = 0;
    std::uint64_t kept_kib = 0;

    // What the boot has for the temporary files: the tmpfs less what is kept of it.
    std::uint64_t room_kib() const { return tmpfs_kib > kept_kib ? tmpfs_kib - kept_kib : 0; }
    bool fits() const { return spilled_kib + kept_kib <= tmpfs_kib; }
    // The refusal's text, with every figure and the fix.
    std::string refusal() const;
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

    // The judge of the boot's count for the sort's LINES and BYTES on a machine of MEMORY_KIB.
    static BootCountMemory boot_count_memory(std::uint64_t lines, std::uint64_t bytes, std::uint64_t memory_kib);
    // False after the refusal's line when the rollback boot's count cannot fit in its memory.
    bool _check_boot_count(const std::string& store_path);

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
