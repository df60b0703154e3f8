// The pre-rollback actor that makes the next boot start the rollback kernel and initramfs.
//   SUSE 11, UEFI: the stored elilo.conf (<store_path><grub_cfg_path>) with the rollback item
//     appended lands whole over the live one, then sed sets its default line.
//   SUSE 11 legacy, CentOS 6 and the other sources: an earlier "rollback" entry is removed, grubby
//     adds a new default one (CentOS 6 with "rdbreak", --grub on UEFI; the other sources with
//     /boot/initramfs-rollback.img and "rd.break rollback"), then the running command line's
//     console and quiet arguments are removed from it.
// Reads grub_cfg_path, store_path and is_efi (SUSE 11), is_efi (CentOS 6), boot_item_config_list
// and default_boot_item (SUSE 11 UEFI); writes no key. A failed copy or write of elilo.conf
// leaves run() as base::fs::OsError.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/process.hpp"

#include "upgrade/pre_rollback/base_rollback_actor.hpp"

namespace vx::upgrade::pre_rollback {

class MakeGrubEntry : public BaseRollbackActor {
  public:
    // Keeps `kwargs` by reference; reads src_os_type ("" when absent).
    explicit MakeGrubEntry(RollbackArgs& kwargs);

    // (true, kwargs) when the entry is in place and the default; else (false, kwargs) after the
    // failing step's line.
    std::optional<RollbackActorResult> run() override;

    bool _make_grub_for_suse11(const std::string& grub_cfg_path);
    bool _update_grub_for_suse11_uefi(const std::string& store_path, const std::string& grub_cfg_path);
    bool _update_grub_for_suse11_legacy(const std::string& grub_cfg_path);
    bool _make_grub_for_centos6(const std::string& grub_cfg_path);
    bool _make_grub_for_others(const std::string& grub_cfg_path);

    RollbackArgs& actor_kwargs;
    std::string src_os_type;

  private:
    // /usr/sbin/grubby --add-kernel /boot/vmlinuz-rollback --initrd <initrd> --title rollback
    // --copy-default --make-default.
    base::process::Argv add_vector(const std::string& initrd) const;
    // The grubby operations' one shape: an earlier entry removed, `add` (no value after its own
    // error line) run with "-c <grub_cfg_path>", then `remove_args`; SUSE 11's lines or the others'.
    bool replace_entry(const std::string& grub_cfg_path, const std::function<std::optional<base::process::Argv>()>& add,
                       const std::function<bool()>& remove_args, bool suse11_lines);
};

}  // namespace vx::upgrade::pre_rollback
