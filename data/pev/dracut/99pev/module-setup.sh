#!/bin/bash
# shellcheck disable=SC2154  # moddir, initdir, systemdsystemunitdir come from dracut
# The pev dracut module. It takes itself into an image only while a marker of /opt/pev exists,
# in the tree the image is built from or on the host:
#   .need_upgrade_service   the switch to the new tree (pev-upgrade.service)
#   .need_rollback_service  the restore of the store at a boot with "rollback" (pev-rollback.service)
#   .pev_dracut_flag        the module itself, with the units of the markers above
# Without a marker the image holds nothing of it. With one, the image also carries what the boot
# steps need to mount every local file system of the host's fstab (image-host-fs.sh: their
# modules, fsck helpers and disks' drivers, and dracut's lvm module when one lies on LVM).

pev_marker() {
    [ -e "${dracutsysrootdir:-}/opt/pev/$1" ] || [ -e "/opt/pev/$1" ]
}

check() {
    pev_marker .pev_dracut_flag || pev_marker .need_upgrade_service || pev_marker .need_rollback_service ||
        return 255
    return 0
}

# pev_host_fs: the helpers of image-host-fs.sh loaded (status 1 when they cannot be).
pev_host_fs() {
    # shellcheck source=/dev/null
    . "$moddir/image-host-fs.sh"
}

pev_wanted() {
    pev_marker .need_upgrade_service || pev_marker .need_rollback_service
}

depends() {
    echo systemd
    if pev_wanted && pev_host_fs; then
        pev_image_depends
    fi
    return 0
}

installkernel() {
    if pev_wanted && pev_host_fs; then
        pev_image_installkernel
    fi
    return 0
}

# pev_unit NAME: the unit NAME of this folder, wanted by initrd-root-fs.target.
pev_unit() {
    inst_simple "$moddir/$1" "$systemdsystemunitdir/$1"
    mkdir -p "$initdir$systemdsystemunitdir/initrd-root-fs.target.wants"
    ln -sf "../$1" "$initdir$systemdsystemunitdir/initrd-root-fs.target.wants/$1"
}

install() {
    local upgrade=0 rollback=0
    pev_marker .need_upgrade_service && upgrade=1
    pev_marker .need_rollback_service && rollback=1
    if [ $upgrade = 0 ] && [ $rollback = 0 ]; then
        dinfo "pev: no marker in /opt/pev, the image holds no pev unit"
        return 0
    fi
    pev_host_fs || return 1
    inst_simple "$moddir/pev-boot.sh" /usr/bin/pev-boot
    chmod 0755 "$initdir/usr/bin/pev-boot"
    inst_simple "$moddir/log.sh" /opt/pev/log.sh
    # The boot library: lib.sh and its parts beside it (the room judge's count among them).
    local part
    for part in "$moddir"/lib.sh "$moddir"/lib-*.sh "$moddir"/lib-*.awk; do
        inst_simple "$part" "/opt/pev/${part##*/}"
    done
    inst_multiple bash mount umount mv mkdir rm sed grep awk head tail stat sync cat ls sleep date cp readlink tr
    # The host's file systems of its fstab, mounted below the root for each step: their devices
    # waited for, their file systems checked (blkid among the tools: what each disk carries, for the
    # restore).
    pev_image_install
    # The boot loader's files on an EFI system partition at /boot/efi (the rollback's restore, the
    # entry of before the upgrade after a failed switch).
    hostonly='' instmods vfat nls_cp437 nls_iso8859-1 nls_utf8 nls_ascii
    if [ $upgrade = 1 ]; then
        # reboot: the restart into the entry of before the upgrade after a failed switch; rsync and
        # rmdir: the folders that the switch makes for what no package owns, as the host's are;
        # sha256sum and sort: the host's settings and rpm database, held against pre-upgrade's record
        # of them; xargs: the renames of a batch and the attributes of the plan's paths, many a call.
        inst_multiple chmod ln dirname cmp reboot find chown rsync rmdir sha256sum sort xargs
        # lsattr: the immutable and append-only attributes that would forbid a rename of the
        # switch, looked at before its journal (without it the switch goes on, logged).
        inst_multiple -o lsattr
        pev_image_rsync_rules
        inst_simple "$moddir/pev-first-boot.sh" /opt/pev/pev-first-boot.sh
        inst_simple "$moddir/pev-first-boot.service" /opt/pev/pev-first-boot.service
        pev_unit pev-upgrade.service
    fi
    if [ $rollback = 1 ]; then
        # reboot: the restart after a whole restore (systemctl's link, installed by systemd too);
        # chroot: the root's grubby, which takes a refused rollback's entry away; find, sort, od
        # and mktemp: the room of the file systems the restore writes to, counted before it begins
        # (od: an ext4's cluster and an XFS's inodes, from the superblock; getfattr: the extended
        # attributes that the copy writes; cmp: the entries the switch kept, compared with what the
        # restore put back).
        inst_multiple rsync tr reboot chroot sort ln find od mktemp getfattr cmp
        pev_image_rsync_rules
        pev_unit pev-rollback.service
    fi
    # The root is not started while it holds an unfinished switch or a rollback's restore that
    # began and did not finish, whatever way the boot reaches the switch into it.
    inst_simple "$moddir/pev-guard.conf" "$systemdsystemunitdir/initrd-switch-root.service.d/pev-guard.conf"
    chmod 0644 "$initdir$systemdsystemunitdir/initrd-switch-root.service.d/pev-guard.conf"
    return 0
}
