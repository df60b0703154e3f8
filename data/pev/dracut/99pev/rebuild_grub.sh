#!/bin/bash
# In the initramfs of a low kernel (SUSE 11, CentOS 6): the new system's boot loader
# configuration, written once the new tree has taken over.
. /opt/pev/log.sh
. /opt/pev/lib.sh
root=$(pev_target_root)
if ! chroot "$root" grub2-mkconfig -o /boot/grub2/grub.cfg; then
    log_error "rebuild_grub: grub2-mkconfig failed"
    exit 1
fi
log_info "rebuild_grub: done"
