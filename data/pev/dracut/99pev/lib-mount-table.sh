#!/bin/sh
# lib-mount-table.sh, of the boot library (sourced by lib.sh): what the running system shows.
# The one reader of the mount table, the mounts that this library made (recorded by their ids,
# and undone by them alone), and the block devices that an fstab names: found, waited for, their
# LVM volumes activated. Needs lib-common.sh.

# pev_mount_table: the mount table (PEV_MOUNTINFO, default /proc/self/mountinfo) into PEV_MOUNTS,
# one "ID DEVICE ROOT POINT OPTIONS TYPE SOURCE SUPER" a line with the fields as the table writes
# them (octal escapes kept): the mount's id, the device number (major:minor), the folder of its
# file system that it shows, its mount point and options, the file system's type, source and own
# options. Read once until the library mounts or unmounts something (pev_mounts_changed); status 1
# when the table cannot be read.
PEV_MOUNTS= PEV_MOUNTS_READ=
pev_mount_table() {
    [ -n "$PEV_MOUNTS_READ" ] && return 0
    local table="${PEV_MOUNTINFO:-/proc/self/mountinfo}"
    PEV_MOUNTS=
    [ -r "$table" ] || return 1
    # The optional fields end at "-"; the type, the source and the file system's options follow.
    PEV_MOUNTS=$(awk '{ for (i = 7; i <= NF && $i != "-"; i++) ;
        print $1, $3, $4, $5, $6, (i + 1 <= NF ? $(i + 1) : "-"), (i + 2 <= NF ? $(i + 2) : "-"),
            (i + 3 <= NF ? $(i + 3) : "-") }' "$table") || return 1
    PEV_MOUNTS_READ=yes
}

# pev_mounts_changed: the mount table is read anew at its next use (after a mount or an unmount).
pev_mounts_changed() {
    PEV_MOUNTS_READ=
}

# pev_mount_fields LINE: one line of PEV_MOUNTS into PEV_M_ID, PEV_M_DEV (major:minor), PEV_M_ROOT
# (the folder of its file system that the mount shows), PEV_M_POINT, PEV_M_POINT_AS (the point as
# the table writes it), PEV_M_OPTS, PEV_M_TYPE, PEV_M_SOURCE and PEV_M_SUPER (the file system's
# own options, as the table writes them); the folders decoded.
pev_mount_fields() {
    read -r PEV_M_ID PEV_M_DEV PEV_M_ROOT PEV_M_POINT_AS PEV_M_OPTS PEV_M_TYPE PEV_M_SOURCE PEV_M_SUPER <<EOF_LINE
$1
EOF_LINE
    case $PEV_M_ROOT in *\\*) pev_octal_decoded "$PEV_M_ROOT" && PEV_M_ROOT=$PEV_DECODED ;; esac
    PEV_M_POINT=$PEV_M_POINT_AS
    case $PEV_M_POINT in *\\*) pev_octal_decoded "$PEV_M_POINT" && PEV_M_POINT=$PEV_DECODED ;; esac
}

# pev_mounted DIR: true when the mount table shows a file system mounted on DIR (a path as it is
# named, not escaped).
pev_mounted() {
    local want id dev mroot point rest
    pev_mount_table || return 1
    pev_escaped "$1"
    want=$PEV_ESCAPED
    while read -r id dev mroot point rest; do
        [ "$point" = "$want" ] && return 0
    done <<EOF_MOUNTS
$PEV_MOUNTS
EOF_MOUNTS
    return 1
}

# pev_fs_number PATH: the device number (major:minor, as the mount table writes it) of the file
# system that holds PATH, by stat, whether or not the mount table shows its mount (a root mounted
# outside this system's view, as a chroot's); status 1 when PATH cannot be read.
pev_fs_number() {
    local dev
    dev=$(stat -c %d -- "$1" 2>/dev/null) && [ -n "${dev##*[!0-9]*}" ] || return 1
    echo "$(((dev >> 8 & 4095) | (dev >> 32 & ~4095))):$(((dev & 255) | (dev >> 12 & ~255)))"
}

# pev_mount_holder PATH: the mount of the mount table that holds the resolved PATH: the deepest,
# of one depth the last (it hides the others); its fields (pev_mount_fields) into PEV_HELD_ID,
# _DEV, _ROOT, _POINT, _OPTS, _TYPE, _SOURCE and _SUPER. Status 1 when the table cannot be read or
# no mount holds PATH.
pev_mount_holder() {
    local line depth="-1" point
    PEV_HELD_ID='' PEV_HELD_DEV='' PEV_HELD_ROOT='' PEV_HELD_POINT='' PEV_HELD_OPTS='' PEV_HELD_TYPE=''
    PEV_HELD_SOURCE='' PEV_HELD_SUPER=''
    pev_mount_table || return 1
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        point=${line#* * * }
        point=${point%% *}
        case $point in *\\*) pev_octal_decoded "$point" && point=$PEV_DECODED ;; esac
        pev_path_within "$1" "$point" || continue
        [ "${#point}" -ge "$depth" ] || continue
        depth=${#point}
        pev_mount_fields "$line"
        PEV_HELD_ID=$PEV_M_ID PEV_HELD_DEV=$PEV_M_DEV PEV_HELD_ROOT=$PEV_M_ROOT PEV_HELD_POINT=$PEV_M_POINT
        PEV_HELD_OPTS=$PEV_M_OPTS PEV_HELD_TYPE=$PEV_M_TYPE PEV_HELD_SOURCE=$PEV_M_SOURCE PEV_HELD_SUPER=$PEV_M_SUPER
    done <<EOF_MOUNTS
$PEV_MOUNTS
EOF_MOUNTS
    [ -n "$PEV_HELD_ID" ]
}

# pev_mount_shown PATH: what the resolved PATH shows by the mount table: "DEVICE SOURCE", the
# device (major:minor) of the mount that holds it (pev_mount_holder) and the folder of that file
# system below its own root. Status 1 when the table cannot be read or no mount holds PATH.
pev_mount_shown() {
    local rest found
    pev_mount_holder "$1" || return 1
    rest=${1#"${PEV_HELD_POINT%/}"}
    found="$PEV_HELD_DEV ${PEV_HELD_ROOT%/}${rest}"
    [ "${found#* }" ] || found="$PEV_HELD_DEV /"
    printf '%s\n' "$found"
}

# pev_shown_within INNER OUTER: true when INNER and OUTER (pev_mount_shown lines) are folders of
# one file system and INNER is OUTER's folder or lies below it.
pev_shown_within() {
    [ -n "$1" ] && [ -n "$2" ] && [ "${1%% *}" = "${2%% *}" ] && pev_path_within "${1#* }" "${2#* }"
}

# pev_writable ROOT: ROOT mounted read-write when it is a mount point mounted read-only (the
# last mount there: it hides the others).
pev_writable() {
    local want id dev mroot point opts type source super readonly=''
    pev_mount_table || return 0
    pev_escaped "$1"
    want=$PEV_ESCAPED
    while read -r id dev mroot point opts type source super; do
        [ "$point" = "$want" ] || continue
        readonly=
        case ",$opts,$super," in *,ro,*) readonly=yes ;; esac
    done <<EOF_MOUNTS
$PEV_MOUNTS
EOF_MOUNTS
    [ -n "$readonly" ] || return 0
    pev_mounts_changed
    mount -o remount,rw "$1"
}

# pev_mount_rw PATH: true when the mount that holds the resolved PATH writes: neither its own
# options nor its file system's say "ro" (a read-only mount is so for root too, whatever "[ -w ]"
# of a shell says). True when the table cannot be read or shows no mount there.
pev_mount_rw() {
    local real
    real=$(readlink -f -- "$1" 2>/dev/null) || real=$1
    pev_mount_holder "$real" || return 0
    case ",$PEV_HELD_OPTS,$PEV_HELD_SUPER," in *,ro,*) return 1 ;; esac
    return 0
}

# pev_mount_ids: the ids of the mount table's mounts, each with a blank before and after it.
pev_mount_ids() {
    local id rest
    pev_mount_table || return 0
    while read -r id rest; do
        [ -n "$id" ] && printf ' %s ' "$id"
    done <<EOF_MOUNTS
$PEV_MOUNTS
EOF_MOUNTS
}

# The mounts that this library made (pev_mount_line), one "KIND ID DIR" a line in the order they
# were made: KIND "own" for the mount of an fstab entry at its folder DIR, "sub" for a mount that
# came along with it below DIR (an rbind's submounts); ID is the mount table's id of it.
PEV_OWN_MOUNTS=
# pev_own_mount ID: true when the mount ID is one that this library made for an fstab entry.
pev_own_mount() {
    case $PEV_NL$PEV_OWN_MOUNTS in *"${PEV_NL}own $1 "*) return 0 ;; esac
    return 1
}

# pev_own_record DIR BEFORE: the mounts at or below DIR that the mount table shows now and whose
# ids are not among BEFORE (pev_mount_ids), recorded in PEV_OWN_MOUNTS as DIR's; status 1 when
# none of them is at DIR itself: the mount mounted nothing there.
pev_own_record() {
    local line own='' subs=''
    pev_mounts_changed
    pev_mount_table || return 1
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        case $2 in *" ${line%% *} "*) continue ;; esac
        pev_mount_fields "$line"
        pev_path_within "$PEV_M_POINT" "$1" || continue
        if [ "$PEV_M_POINT" = "$1" ]; then
            [ -z "$own" ] || subs="${subs}sub $own $1$PEV_NL"
            own=$PEV_M_ID
        else
            subs="${subs}sub $PEV_M_ID $1$PEV_NL"
        fi
    done <<EOF_MOUNTS
$PEV_MOUNTS
EOF_MOUNTS
    [ -n "$own" ] || return 1
    PEV_OWN_MOUNTS="${PEV_OWN_MOUNTS}own $own $1$PEV_NL$subs"
}

# pev_own_unmount DIR: the mounts recorded for DIR (pev_own_record) unmounted, the last made first,
# each at the point where the mount table shows it and only while it is the last mount there; the
# records go. Status 1 when one of them stays mounted.
pev_own_unmount() {
    local kind id dir ids='' rest='' status=0 line
    while read -r kind id dir; do
        [ -n "$kind" ] || continue
        if [ "$dir" = "$1" ]; then ids="$id $ids"; else rest="$rest$kind $id $dir$PEV_NL"; fi
    done <<EOF_OWN
$PEV_OWN_MOUNTS
EOF_OWN
    for id in $ids; do
        pev_mounts_changed
        pev_mount_table || { status=1; continue; }
        line=$(printf '%s\n' "$PEV_MOUNTS" | awk -v id="$id" '$1 == id' | tail -n 1)
        [ -n "$line" ] || continue
        pev_mount_fields "$line"
        if ! pev_mount_id "$PEV_M_POINT" || [ "$PEV_MOUNT_ID" != "$id" ]; then
            log_warn "pev: $PEV_M_POINT could not be unmounted: another mount hides the one mounted there"
            status=1
            continue
        fi
        dir=$PEV_M_POINT
        pev_mounts_changed
        umount "$dir" || { log_warn "pev: $dir could not be unmounted"; status=1; }
    done
    PEV_OWN_MOUNTS=$rest
    return $status
}

# pev_mount_id DIR: the id of the last mount on DIR by the mount table (it hides the others) into
# PEV_MOUNT_ID; status 1 when none is there.
pev_mount_id() {
    local want id dev mroot point rest
    PEV_MOUNT_ID=
    pev_mount_table || return 1
    pev_escaped "$1"
    want=$PEV_ESCAPED
    while read -r id dev mroot point rest; do
        [ "$point" = "$want" ] && PEV_MOUNT_ID=$id
    done <<EOF_MOUNTS
$PEV_MOUNTS
EOF_MOUNTS
    [ -n "$PEV_MOUNT_ID" ]
}

# pev_device_node DEVICE: the device node that an fstab device (its octal escapes decoded) names
# (/dev/..., UUID=, LABEL=, PARTUUID=, PARTLABEL=, quotes removed; a label as udev writes it in
# its link's name, pev_udev_encoded); nothing for any other source (a network share, a bind).
pev_device_node() {
    local value=${1#*=}
    value=${value#\"}
    value=${value%\"}
    case $1 in
        /dev/*) echo "$1" ;;
        UUID=*) echo "/dev/disk/by-uuid/$value" ;;
        LABEL=*) echo "/dev/disk/by-label/$(pev_udev_encoded "$value")" ;;
        PARTUUID=*) echo "/dev/disk/by-partuuid/$value" ;;
        PARTLABEL=*) echo "/dev/disk/by-partlabel/$(pev_udev_encoded "$value")" ;;
    esac
}

# pev_udev_encoded TEXT: TEXT as udev writes a tag in a link's name: every byte but letters,
# digits, "#+-.:=@_" and those of multibyte characters as \xNN ("my disk": "my\x20disk").
pev_udev_encoded() {
    local text=$1 ch out='' code
    while [ -n "$text" ]; do
        ch=${text%"${text#?}"}
        text=${text#?}
        case $ch in
            [A-Za-z0-9#+.:=@_-]) out=$out$ch ;;
            *)
                code=$(printf '%d' "'$ch")
                if [ "$code" -ge 128 ]; then out=$out$ch; else out=$out$(printf '\\x%02x' "$code"); fi
                ;;
        esac
    done
    printf '%s\n' "$out"
}

# pev_block_number DEVICE: the device number (major:minor) of the block device DEVICE (links
# followed); status 1 when it is none.
pev_block_number() {
    local numbers
    [ -b "$1" ] || return 1
    numbers=$(stat -L -c '%t %T' -- "$1" 2>/dev/null) || return 1
    printf '%d:%d\n' "0x${numbers% *}" "0x${numbers#* }"
}

# pev_device_found SPEC: the block device that an fstab's first field names now, on standard
# output: its node (pev_device_node) when that is one, else, for a tag, the device that blkid finds
# with it (a system without udev's links to them); status 1 when this system shows none.
pev_device_found() {
    local node value
    node=$(pev_device_node "$1")
    [ -n "$node" ] || return 1
    if [ -b "$node" ]; then
        echo "$node"
        return 0
    fi
    case $1 in /*) return 1 ;; esac
    command -v blkid >/dev/null 2>&1 || return 1
    value=${1#*=}
    value=${value#\"}
    # (probed anew, not from blkid's cache: a cached device may hold another file system by now)
    node=$(blkid -c /dev/null -l -o device -t "${1%%=*}=${value%\"}" 2>/dev/null) || return 1
    [ -b "$node" ] && echo "$node"
}

# pev_fstab_device SPEC: the device number of the block device that an fstab's first field names
# (pev_device_found); status 1 when this system shows none.
pev_fstab_device() {
    local node
    node=$(pev_device_found "$1") && pev_block_number "$node"
}

# pev_lvm_volume NODE: "VG/LV" of a logical volume's node (/dev/mapper/VG-LV, a "-" of a name
# doubled there, or /dev/VG/LV); status 1 for any other node.
pev_lvm_volume() {
    local name vg lv
    case $1 in
        /dev/mapper/*-*)
            name=${1#/dev/mapper/}
            vg=
            # The first "-" that is not doubled ends the group's name.
            while [ -n "$name" ]; do
                case $name in
                    --*) vg="$vg-" name=${name#--} ;;
                    -*) break ;;
                    *) vg="$vg${name%"${name#?}"}" name=${name#?} ;;
                esac
            done
            lv=${name#-}
            [ -n "$vg" ] && [ -n "$lv" ] || return 1
            while :; do case $lv in *--*) lv="${lv%%--*}-${lv#*--}" ;; *) break ;; esac; done
            echo "$vg/$lv"
            ;;
        /dev/disk/* | /dev/mapper/*) return 1 ;;
        /dev/?*/?*)
            name=${1#/dev/}
            case $name in */*/*) return 1 ;; esac
            echo "$name"
            ;;
        *) return 1 ;;
    esac
}

# pev_device_wait ROOT SPEC: the block device that ROOT's fstab (or the fstab that the step mounts
# by, PEV_HOST_FSTAB, which the console's line of the wait names) names as SPEC
# (pev_device_found), on standard output once it is there: udev settled; a logical volume activated
# (the one a /dev path names, or, for a device named by a tag, the volume groups that the host's
# lvm.conf lets activate by themselves, as its own boot does: the image activated only what the
# entry's rd.lvm.lv and rd.lvm.vg name, usually the root's and the swap's volumes, and none at all
# with rd.lvm=0); then up to PEV_DEVICE_WAIT seconds (default 60, kernel argument
# pev.device_wait=SECONDS), the activation tried again every 5 s while the volume's disks may
# still be coming (dracut's own scan at a new disk activates only what rd.lvm.lv names). Status 1
# when it did not show up.
pev_device_wait() {
    local root=$1 spec=$2 waited=0 wait=${PEV_DEVICE_WAIT:-60}
    pev_device_found "$spec" && return 0
    pev_console "pev: waiting up to $wait s for $spec, which ${PEV_HOST_FSTAB:-$root/etc/fstab} names"
    { command -v udevadm >/dev/null && udevadm settle --timeout="$wait"; } >/dev/null 2>&1
    pev_device_found "$spec" && return 0
    pev_lvm_activate "$spec" "$wait"
    while [ "$waited" -lt "$wait" ]; do
        pev_device_found "$spec" && return 0
        sleep 1
        waited=$((waited + 1))
        [ $((waited % 5)) != 0 ] || pev_lvm_activate "$spec" 5
    done
    pev_device_found "$spec"
}

# pev_lvm_activate SPEC SETTLE: the logical volume that SPEC names as a /dev path activated, else
# the volume groups that the host's lvm.conf lets activate by themselves (-aay; an lvm tool older
# than that option, as CentOS 6 before 6.4 has, activates them all, as that system's own boot
# does), with the image's lvm tool; udev then settled for up to SETTLE seconds, so that the
# device's links are there. Nothing without the tool.
pev_lvm_activate() {
    local volume out
    command -v lvm >/dev/null 2>&1 || return 0
    if volume=$(pev_lvm_volume "$1"); then
        lvm lvchange -ay --sysinit "$volume" >/dev/null 2>&1
    elif ! out=$(lvm vgchange -aay --sysinit 2>&1); then
        case $out in *"nvalid argument"*) lvm vgchange -ay --sysinit >/dev/null 2>&1 ;; esac
    fi
    { command -v udevadm >/dev/null && udevadm settle --timeout="$2"; } >/dev/null 2>&1
    return 0
}

# pev_device_mounted NUMBER: true when the mount table shows a mount of the device NUMBER
# (major:minor).
pev_device_mounted() {
    local id dev rest
    [ -n "$1" ] && pev_mount_table || return 1
    while read -r id dev rest; do
        [ "$dev" = "$1" ] && return 0
    done <<EOF_MOUNTS
$PEV_MOUNTS
EOF_MOUNTS
    return 1
}
