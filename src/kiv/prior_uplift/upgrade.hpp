// The pre-upgrade stage: with a complete backup, the upgrade initramfs and its default boot
// entry, then the reboot question; and the double-region upgrade inside a second root.
#pragma once

#include <string>
#include <vector>

#include "kiv/model/args.hpp"

namespace vx::kiv {

class Upgrade {
  public:
    Upgrade();

    // The links made in the second root of a double-region upgrade, in order.
    std::vector<std::string> need_ln_path;

    // The old entry of /boot/vmlinuz-upgrade removed; unless --chroot a new default entry with
    // "rd.break" (--local: "lumaro.rollback"), console and quiet settings removed, console=tty0
    // on aarch64.
    static bool modify_grub_cfg(const Args& args, bool is_efi, const std::string& os_name);
    // dracut and the kernel copy, then modify_grub_cfg.
    bool make_initramfs(const Args& args, bool is_efi, const std::string& os_name);
    // The distribution's ID and the dracut module checked, make_initramfs, the flush.
    bool make_initramfs_for_upgrade(const Args& args);
    // The stage: the backup flag and the store's completion record (backup_marked_whole), initramfs and entry, timing
    // line, reboot question (declined: the stage marker appended to the facts file).
    bool upgrade(const Args& args);

    // The SELinux mode after the last "SELINUX=" of COMMON_SELINUX_CONFIG; "" without one.
    static std::string get_selinux_state();
    // Refuses an enforcing or permissive SELinux, binds MOUNT_BIND_PATH into `sysroot` (each
    // target appended to `mount_bind_dir` once mounted) and links lib, lib64, bin and sbin to usr/.
    // False at the first failure, the mounts made so far listed in `mount_bind_dir`.
    bool prepare_before_upgrade_for_double_region(std::vector<std::string>& mount_bind_dir, const std::string& sysroot);
    // The upgrade script under chroot in the store folder. A store path that is empty or names "/"
    // is refused before anything is mounted, and so is a store without the completion record of
    // backup --double_region (store_holds_whole_backup). What the script needs there
    // (SECOND_ROOT_INPUTS, and a /tmp where it has none) is laid in first; a copy that fails stops the run with its
    // reason, nothing mounted or removed. The completion record of the store goes (flushed) only once the mounts and
    // links are made, right before the script starts: the upgraded second root is no backup of this system, and no
    // rollback takes it for one. From the first bind mount on, every way out (a failure, a termination signal) takes
    // the mounts down again, deepest first, and a mount left in place fails the run. Success ends
    // with the closing line "pre-upgrade done: the second root STORE is upgraded ..." and the next step.
    bool upgrade_for_double_region();
};

}  // namespace vx::kiv
