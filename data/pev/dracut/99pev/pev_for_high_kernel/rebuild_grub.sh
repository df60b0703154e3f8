#!/bin/bash
# In the initramfs of a high kernel: the new system's boot loader configuration (UEFI or legacy).
. /opt/pev/log.sh
. /opt/pev/lib.sh
root=$(pev_target_root)
cfg=/boot/grub2/grub.cfg
[ -d /sys/firmware/efi ] && cfg=$(ls -d "$root"/boot/efi/EFI/*/grub.cfg 2>/dev/null | head -n1 | sed "s|^$root||")
if ! chroot "$root" grub2-mkconfig -o "${cfg:-/boot/grub2/grub.cfg}"; then
    log_error "rebuild_grub: grub2-mkconfig failed"
    exit 1
fi
log_info "rebuild_grub: done"
