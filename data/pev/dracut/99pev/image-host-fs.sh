#!/bin/bash
# image-host-fs.sh, sourced by the tool's dracut modules (99pev, 99kiv) while dracut builds an
# image: what a boot step needs to mount every local file system of the host's fstab below the
# root (pev_host_mount of the boot library), so that a host-only image reaches them too. For each
# entry that the boot mounts (the library's own choice: pev_host_local), by the device that it
# names now:
#   - the file system's kernel module (and crc32c for ext4, xfs, btrfs), its fsck and mount
#     helpers, fsck, blkid and udevadm;
#   - the drivers of the block devices below it (the partition's disk, the physical volumes of a
#     logical volume, through every layer), which a host-only image may lack for a disk that the
#     root does not lie on;
#   - dracut's lvm module (the lvm tool, the device-mapper modules and udev rules) when the
#     device lies on LVM: named as a logical volume (/dev/mapper/VG-LV, /dev/VG/LV), or a
#     device-mapper device of LVM's, or one above such a device.
# The host's fstab: PEV_HOST_FSTAB (the boot rebuild in the new tree names the running system's),
# else the one of the root that the image is built for. Needs the library's lib-common.sh,
# lib-fstab.sh, lib-mount-table.sh and lib-host-fs.sh beside this file (or in PEV_IMAGE_LIB) and
# dracut's functions.

pev_image_lib=${PEV_IMAGE_LIB:-${BASH_SOURCE[0]%/*}}
# shellcheck source=/dev/null
. "$pev_image_lib/lib-common.sh" && . "$pev_image_lib/lib-fstab.sh" && . "$pev_image_lib/lib-mount-table.sh" &&
    . "$pev_image_lib/lib-host-fs.sh" || return 1
unset pev_image_lib

pev_image_fstab() {
    echo "${PEV_HOST_FSTAB:-${dracutsysrootdir:-}/etc/fstab}"
}

# pev_image_scan: the host's fstab read into PEV_IMAGE_TYPES (the kernel's names of the local
# entries' file system types, "auto" resolved by blkid where the device is there, one each),
# PEV_IMAGE_DRIVERS (the modules of the drivers below their devices) and PEV_IMAGE_LVM ("yes"
# when one lies on LVM).
pev_image_scan() {
    local spec point type opts _ node number
    PEV_IMAGE_TYPES='' PEV_IMAGE_DRIVERS='' PEV_IMAGE_LVM=''
    pev_fstab_read "$(pev_image_fstab)"
    while read -r spec point type opts _; do
        [ -n "$spec" ] || continue
        pev_octal_decoded "$point"
        point=$PEV_DECODED
        case $point in /*) ;; *) continue ;; esac
        pev_host_local "$point" "$spec" "$type" "$opts" || continue
        pev_octal_decoded "$spec"
        spec=$PEV_DECODED
        # A bind shows a folder of another entry's file system.
        case ,$opts, in *,bind,* | *,rbind,*) continue ;; esac
        pev_lvm_volume "$spec" >/dev/null && PEV_IMAGE_LVM=yes
        node=$(pev_device_found "$spec") || node=
        number=
        [ -z "$node" ] || number=$(pev_block_number "$node") || number=
        if [ -n "$number" ]; then
            pev_image_below "$number"
        fi
        case $type in
            auto | "") [ -n "$node" ] && type=$(blkid -c /dev/null -o value -s TYPE -- "$node" 2>/dev/null) || type= ;;
        esac
        [ -n "$type" ] || continue
        case " $PEV_IMAGE_TYPES " in *" $type "*) ;; *) PEV_IMAGE_TYPES="${PEV_IMAGE_TYPES:+$PEV_IMAGE_TYPES }$type" ;; esac
    done <<EOF_FSTAB
$PEV_FSTAB
EOF_FSTAB
}

# pev_image_below NUMBER: the block device NUMBER (major:minor) and every device below it (the
# disk of a partition, the slaves of a device-mapper or md device): the modules of their drivers
# added to PEV_IMAGE_DRIVERS, PEV_IMAGE_LVM set when one is a logical volume of LVM's.
pev_image_below() {
    local block=/sys/dev/block/$1 path module below
    [ -e "$block" ] || return 0
    case $(cat "$block/dm/uuid" 2>/dev/null) in LVM-*) PEV_IMAGE_LVM=yes ;; esac
    path=$(readlink -f "$block")
    while [ -n "$path" ] && [ "$path" != /sys/devices ] && [ "$path" != / ]; do
        if [ -L "$path/driver/module" ]; then
            module=$(readlink -f "$path/driver/module")
            module=${module##*/}
            case " $PEV_IMAGE_DRIVERS " in *" $module "*) ;; *) PEV_IMAGE_DRIVERS="$PEV_IMAGE_DRIVERS $module" ;; esac
        fi
        path=${path%/*}
    done
    [ ! -e "$block/partition" ] || [ ! -r "$block/../dev" ] || pev_image_below "$(cat "$block/../dev")"
    for below in "$block"/slaves/*/dev; do
        [ -r "$below" ] && pev_image_below "$(cat "$below")"
    done
    return 0
}

# pev_image_depends: "lvm" when a local entry of the host's fstab lies on LVM and dracut has the
# lvm tool to take (its module's own check): for the module's depends().
pev_image_depends() {
    pev_image_scan
    [ "$PEV_IMAGE_LVM" = yes ] || return 0
    if find_binary lvm >/dev/null 2>&1; then
        echo lvm
    else
        dwarn "pev: $(pev_image_fstab) names a file system on LVM, but there is no lvm tool for the image"
    fi
}

# pev_image_installkernel: the modules of the local entries' file systems and of the drivers
# below their devices, whatever the image's host-only mode: for the module's installkernel().
pev_image_installkernel() {
    local type
    pev_image_scan
    for type in $PEV_IMAGE_TYPES; do
        case $type in
            ext4 | ext3 | xfs | btrfs) hostonly='' instmods "$type" crc32c ;;
            vfat | msdos) hostonly='' instmods "$type" nls_cp437 nls_iso8859-1 ;;
            *) hostonly='' instmods "$type" ;;
        esac
    done
    # shellcheck disable=SC2086  # one module a word
    [ -z "$PEV_IMAGE_DRIVERS" ] || hostonly='' instmods $PEV_IMAGE_DRIVERS
    return 0
}

# pev_image_rsync_rules: the mark /opt/pev/rsync-xattr-rules in the image when the rsync it takes
# (the builder's) takes attribute rules (protocol 31, rsync 3.1, and later), which the restore's
# copies then give (lib-restore.sh: pev_rsync_xattr_filter): rsync itself is not asked at boot.
pev_image_rsync_rules() {
    case $(rsync --version 2>/dev/null) in
        *"protocol version "3[1-9]* | *"protocol version "[4-9][0-9]*)
            mkdir -p "$initdir/opt/pev" && : >"$initdir/opt/pev/rsync-xattr-rules"
            ;;
    esac
    return 0
}

# pev_image_install: the programs that the boot steps run on those file systems: blkid and
# udevadm (the devices), fsck with the helpers of their types, their mount helpers, and on LVM
# the checks of thin and cache volumes (which dracut's lvm module takes only for the root's): for
# the module's install().
pev_image_install() {
    local type helpers=''
    pev_image_scan
    [ "$PEV_IMAGE_LVM" != yes ] ||
        helpers="thin_check thin_repair thin_dump thin_restore cache_check cache_repair cache_dump cache_restore"
    for type in $PEV_IMAGE_TYPES; do
        case $type in
            ext2 | ext3 | ext4) helpers="$helpers e2fsck fsck.$type" ;;
            vfat | msdos) helpers="$helpers fsck.$type fsck.fat dosfsck" ;;
            *) helpers="$helpers fsck.$type" ;;
        esac
        helpers="$helpers mount.$type"
    done
    # shellcheck disable=SC2086  # one program a word
    # (du: the room of a tree that is a file system of its own, judged before the switch copies the
    # new tree's content onto it)
    inst_multiple -o blkid udevadm fsck du $helpers
    return 0
}
