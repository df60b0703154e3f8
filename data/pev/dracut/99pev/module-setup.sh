#!/bin/bash
# The pev dracut module: the switch-over scripts and the upgrade service in the new initramfs.
check() {
    return 0
}
depends() {
    echo systemd
}
install() {
    inst_simple "$moddir/pev.sh" /usr/bin/pev
    inst_simple "$moddir/log.sh" /opt/pev/log.sh
    inst_simple "$moddir/lib.sh" /opt/pev/lib.sh
    inst_simple "$moddir/rebuild_grub.sh" /opt/pev/rebuild_grub.sh
    inst_simple "$moddir/pev-upgrade.service" "$systemdsystemunitdir/pev-upgrade.service"
    mkdir -p "$initdir$systemdsystemunitdir/initrd-root-fs.target.wants"
    ln -sf ../pev-upgrade.service "$initdir$systemdsystemunitdir/initrd-root-fs.target.wants/pev-upgrade.service"
    inst_multiple chroot mount umount
}
