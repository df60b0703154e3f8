/*
 * Chooses one of the boot configuration procedures by src_os_type and, for SUSE 11, by is_efi.
 * SUSE 11 on UEFI is handled as text: the new content is built in memory, written over the live
 * file and then edited by sed. The other cases go through replace_entry(), which fixes the order
 * of the grubby steps and takes two callbacks, one that builds the add command and one that strips
 * arguments afterwards. A step that reports failure ends the procedure, and run() passes the flag
 * on.
 */
#include "upgrade/pre_rollback/make_grub_entry.hpp"

#include <sys/stat.h>

#include <functional>

#include "base/fs.hpp"
#include "common/command_executor.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/common/utils.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::pre_rollback {

namespace fs = base::fs;
using common::CommandExecutor;

namespace {

constexpr std::string_view kGrubby = "/usr/sbin/grubby";
// The mode of an elilo.conf made where none was (the stored copy's bits otherwise).
constexpr mode_t kCreatedConfigMode = 0600;

bool succeeded(const base::process::Argv& cmd) {
    return CommandExecutor::run_single_cmd(cmd).status == 0;
}

}  // namespace

// src_os_type is copied when the actor is made; the record's other values are read only during
// run().
MakeGrubEntry::MakeGrubEntry(RollbackArgs& kwargs)
    : BaseRollbackActor(kwargs), actor_kwargs(kwargs), src_os_type(RollbackArgs::text_or_empty(kwargs.src_os_type)) {
    action_name = "forge_bootmenu_item";
}

std::optional<RollbackActorResult> MakeGrubEntry::run() {
    const std::string grub_cfg_path = RollbackArgs::text_or_empty(actor_kwargs.grub_cfg_path);
    if (grub_cfg_path.empty()) {
        log().error("grub_cfg_path is null");
        return RollbackActorResult{false, actor_kwargs};
    }
    bool ok = false;
    if (src_os_type == SUSE11)
        ok = _make_grub_for_suse11(grub_cfg_path);
    else if (src_os_type == CENTOS6)
        ok = _make_grub_for_centos6(grub_cfg_path);
    else
        ok = _make_grub_for_others(grub_cfg_path);
    return RollbackActorResult{ok, actor_kwargs};
}

bool MakeGrubEntry::_make_grub_for_suse11(const std::string& grub_cfg_path) {
    log().info("start update boot configuration file");
    const std::string store_path = RollbackArgs::text_or_empty(actor_kwargs.store_path);
    if (store_path.empty()) {
        log().error("store_path is null");
        return false;
    }
    // An absent is_efi is kept apart from false: it fails the step and is not taken for legacy
    // boot. store_path is required on both branches, although only the UEFI one uses it.
    if (!actor_kwargs.is_efi) {
        log().error("value of is_efi is None");
        return false;
    }
    const bool ok = *actor_kwargs.is_efi ? _update_grub_for_suse11_uefi(store_path, grub_cfg_path)
                                         : _update_grub_for_suse11_legacy(grub_cfg_path);
    if (!ok)
        return false;
    log().info("update boot configuration file done");
    return true;
}

bool MakeGrubEntry::_update_grub_for_suse11_uefi(const std::string& store_path, const std::string& grub_cfg_path) {
    const TextList lines = RollbackArgs::list_or_empty(actor_kwargs.boot_item_config_list);
    const std::string default_line = RollbackArgs::text_or_empty(actor_kwargs.default_boot_item);
    // The paths are joined as plain text, so grub_cfg_path has to begin with "/": "/backup" and
    // "/etc/elilo.conf" give "/backup/etc/elilo.conf".
    const std::string cfg_backup_path = fs::realpath(store_path + grub_cfg_path);
    if (!fs::exists(cfg_backup_path)) {
        log().error("%s is not exists", cfg_backup_path);
        return false;
    }
    // The stored copy with the rollback item is built beside the live file and lands whole, with
    // the stored copy's permission bits; a repeated run starts again from the stored copy.
    std::string content = fs::read_file(cfg_backup_path);
    // Nothing is put between the items, so each must bring its own line feed.
    for (const std::string& line : lines)
        content += line;
    struct stat st {};
    // The mask drops the file type bits: a st_mode of 0100644 gives 0644.
    const mode_t mode = ::stat(cfg_backup_path.c_str(), &st) == 0 ? (st.st_mode & 07777) : kCreatedConfigMode;
    fs::write_file_atomic(grub_cfg_path, content, mode);
    // Has to follow the write, since sed edits the live file. The expression covers the whole
    // line, so default_line must be a complete setting and not just the new value.
    if (!succeeded({"sed", "-i", "s/^default\\s*=.*/" + default_line + "/g", grub_cfg_path})) {
        log().error("update default boot item failed");
        return false;
    }
    return true;
}

bool MakeGrubEntry::_update_grub_for_suse11_legacy(const std::string& grub_cfg_path) {
    // The add callback always gives a command here. Both callbacks capture by reference, which
    // holds because replace_entry() calls them before it returns.
    return replace_entry(
        grub_cfg_path, [&] { return std::optional<base::process::Argv>(add_vector("/boot/initrd-" + initrd_name)); },
        [&] { return remove_grub_cfg_args(grub_cfg_path, initrd_name); }, true);
}

bool MakeGrubEntry::_make_grub_for_centos6(const std::string& grub_cfg_path) {
    // Set by the add callback and read by the removal callback. This relies on replace_entry()
    // running add first and stopping when add gives no value, so the initial false never reaches
    // the removal.
    bool is_efi = false;
    const auto add = [&]() -> std::optional<base::process::Argv> {
        if (!actor_kwargs.is_efi) {
            log().error("value of is_efi is None");
            return std::nullopt;
        }
        is_efi = *actor_kwargs.is_efi;
        base::process::Argv cmd = add_vector("/boot/initrd-" + initrd_name);
        if (is_efi)
            cmd.push_back("--grub");
        cmd.insert(cmd.end(), {"--args", "rdbreak"});
        return cmd;
    };
    return replace_entry(
        grub_cfg_path, add, [&] { return remove_grub_cfg_args_for_centos6(is_efi, grub_cfg_path, initrd_name); },
        false);
}

bool MakeGrubEntry::_make_grub_for_others(const std::string& grub_cfg_path) {
    const auto add = [&] {
        base::process::Argv cmd = add_vector("/boot/initramfs-" + initrd_name + ".img");
        // "rd.break rollback" is one element, so both words reach grubby as the value of a single
        // --args.
        cmd.insert(cmd.end(), {"--args", "rd.break rollback"});
        return std::optional<base::process::Argv>(cmd);
    };
    return replace_entry(
        grub_cfg_path, add, [&] { return remove_grub_cfg_args(grub_cfg_path, initrd_name); }, false);
}

// --copy-default takes over the default entry's kernel arguments, which is why an argument removal
// follows the add. The config file option is left to replace_entry().
base::process::Argv MakeGrubEntry::add_vector(const std::string& initrd) const {
    return {std::string(kGrubby), "--add-kernel",   "/boot/vmlinuz-" + initrd_name,
            "--initrd",           initrd,           "--title",
            initrd_name,          "--copy-default", "--make-default"};
}

bool MakeGrubEntry::replace_entry(const std::string& grub_cfg_path,
                                  const std::function<std::optional<base::process::Argv>()>& add,
                                  const std::function<bool()>& remove_args, bool suse11_lines) {
    log().info("start to make rollback grub entry");
    // Unlike the other helpers here, a true result means failure. Removing first keeps a repeated
    // run from piling up entries of the same name.
    if (remove_kernel_entry(grub_cfg_path, initrd_name)) {
        log().error("remove rollback grub entry failed");
        return false;
    }
    std::optional<base::process::Argv> cmd = add();
    if (!cmd)
        return false;
    // Appended last, after the arguments each variant adds, so every add command works on the same
    // file as the removals.
    cmd->insert(cmd->end(), {"-c", grub_cfg_path});
    if (!succeeded(*cmd)) {
        log().error("make rollback grub entry failed");
        return false;
    }
    // suse11_lines changes only which lines are logged and when; the steps are the same. For SUSE
    // 11 the entry is reported done after the arguments are removed, for the others before.
    if (!suse11_lines)
        log().info("make rollback grub entry done");
    log().info("start to remove args");
    if (!remove_args()) {
        log().error("remove grub cfg args failed");
        return false;
    }
    if (suse11_lines) {
        log().info("remove args done");
        log().info("make rollback grub entry done");
    } else {
        log().info(" remove args done");
    }
    return true;
}

}  // namespace vx::upgrade::pre_rollback
