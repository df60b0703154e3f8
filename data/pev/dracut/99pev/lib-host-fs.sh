#!/bin/sh
# lib-host-fs.sh, of the boot library (sourced by lib.sh): the host's file systems. The one
# reader of an fstab and the one reader of the mount table, the block devices that an fstab names
# (waited for, their LVM volumes activated), and the mounts that a boot step makes below the
# mounted root: every local file system of its fstab (pev_host_mount), those that hold a path
# (the store, /opt/pev), those at or below /boot, a root made writable. Needs lib-common.sh.

# ---- the fstab
# pev_fstab_read FILE: the entries of the fstab FILE into PEV_FSTAB, one "SPEC POINT TYPE OPTIONS
# PASS" a line with the fields as the file writes them (octal escapes kept; a missing type "auto",
# missing options "defaults", a missing pass 0; the mount point without a trailing "/"); comments,
# blank lines and lines of one field are left out; nothing when the file is missing. The file is
# read once while it stays the same file (by device, inode, size and times): every reader of a
# step shares one reading, and a restore that replaces the file is read anew.
PEV_FSTAB= PEV_FSTAB_KEY=
pev_fstab_read() {
    local key
    key="$1|$(stat -L -c '%d:%i:%s:%Y:%Z' -- "$1" 2>/dev/null)"
    [ "$key" = "$PEV_FSTAB_KEY" ] && return 0
    PEV_FSTAB=
    if [ -r "$1" ]; then
        PEV_FSTAB=$(awk '{ sub(/\r$/, "") }
            $1 ~ /^#/ || NF < 2 { next }
            { p = $2; if (p != "/") sub(/\/+$/, "", p)
              print $1, p, (NF >= 3 ? $3 : "auto"), (NF >= 4 ? $4 : "defaults"), (NF >= 6 ? $6 : 0) }' "$1")
    fi
    PEV_FSTAB_KEY=$key
}

# pev_fstab_holders ROOT PATH: the entries of ROOT's /etc/fstab whose mount points hold PATH (an
# absolute path as ROOT's own system names it: the mount point is PATH or a folder above it), the
# outer ones first, one "SPEC POINT TYPE OPTIONS PASS" a line (pev_fstab_read). "/", swap and
# entries that mount nothing at a path are left out. Nothing when no entry holds PATH or the file
# is missing.
pev_fstab_holders() {
    local path=$2 depth=2 deepest spec point type opts pass
    pev_fstab_read "${1%/}/etc/fstab"
    deepest=$(pev_path_depth "$path")
    while [ "$depth" -le "$deepest" ]; do
        while read -r spec point type opts pass; do
            [ -n "$spec" ] && [ "$type" != swap ] || continue
            pev_octal_decoded "$point"
            case $PEV_DECODED in /?*) ;; *) continue ;; esac
            if [ "$(pev_path_depth "$PEV_DECODED")" != "$depth" ] || ! pev_path_within "$path" "$PEV_DECODED"; then
                continue
            fi
            printf '%s %s %s %s %s\n' "$spec" "$point" "$type" "$opts" "$pass"
        done <<EOF_FSTAB
$PEV_FSTAB
EOF_FSTAB
        depth=$((depth + 1))
    done
}

# pev_fstab_has_point FSTAB POINT: true when the fstab FSTAB places a file system at POINT (a
# path inside its root, decoded).
pev_fstab_has_point() {
    pev_fstab_entry "$1" "$2"
}

# pev_fstab_entry FSTAB POINT: the last entry of FSTAB whose mount point is POINT (a path inside
# the root) into PEV_FS_SPEC (decoded), PEV_FS_TYPE and PEV_FS_OPTS; status 1 when it has none.
pev_fstab_entry() {
    local spec point type opts pass
    PEV_FS_SPEC='' PEV_FS_TYPE='' PEV_FS_OPTS=''
    pev_fstab_read "$1"
    while read -r spec point type opts pass; do
        [ -n "$spec" ] || continue
        case $point in *\\*) pev_octal_decoded "$point" && point=$PEV_DECODED ;; esac
        [ "$point" = "$2" ] || continue
        case $spec in *\\*) pev_octal_decoded "$spec" && spec=$PEV_DECODED ;; esac
        PEV_FS_SPEC=$spec PEV_FS_TYPE=$type PEV_FS_OPTS=$opts
    done <<EOF_FSTAB
$PEV_FSTAB
EOF_FSTAB
    [ -n "$PEV_FS_SPEC" ]
}

# ---- the mount table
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

# ---- block devices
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

# pev_device_wait ROOT SPEC: the block device that ROOT's fstab names as SPEC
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
    pev_console "pev: waiting up to $wait s for $spec, which $root/etc/fstab names"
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

# ---- the mounts a boot step makes
# pev_mount_one ROOT DEVICE DIR TYPE OPTIONS [PASS]: the fstab entry's file system (DEVICE with its
# octal escapes decoded) mounted on DIR (below ROOT; made when missing, an empty file for a bind
# of a file, ROOT made writable for it; refused when a link leads it elsewhere); a source that is a
# path (a bind's, an image file's: pev_entry_source) is taken inside ROOT. A device is waited for first
# (pev_device_wait), and its file system checked with fsck -a (pev_fsck) when PASS, the fstab's
# sixth field, is not 0: before the mount when it is to be written, else (a check writes to the
# file system, which a read-only mount must leave as it is) after a mount that failed. A device's
# mount that failed is tried once more. Status 1 with the reason on standard output (mount's own
# words, or the check's) when it stays unmounted.
pev_mount_one() {
    local root=$1 device=$2 dir=$3 type=$4 opts=$5 pass=${6:-0} source=$2 out node='' missing='' path
    case $type in auto | "") type= ;; esac
    if path=$(pev_entry_source "$device" "$opts"); then
        source=$root$path
    elif [ -n "$(pev_device_node "$device")" ]; then
        node=$device
    fi
    if [ ! -e "$dir" ] && ! { pev_writable "$root" >/dev/null 2>&1 && out=$(pev_mount_point_made "$dir" "$source" "$opts" 2>&1); }; then
        echo "its mount point cannot be made: ${out:-the root cannot be written}"
        return 1
    fi
    if [ "$(readlink -f -- "$dir")" != "$dir" ]; then
        echo "its mount point $dir leads through a link to $(readlink -f -- "$dir")"
        return 1
    fi
    if [ -n "$node" ] && ! node=$(pev_device_wait "$root" "$device"); then
        missing=" (the device $(pev_device_node "$device") did not show up in ${PEV_DEVICE_WAIT:-60} s)"
        node=
    fi
    # The device found is mounted, not the tag again (mount's own look-up may not see it yet).
    [ -z "$node" ] || source=$node
    pev_read_only "$opts" || { out=$(pev_fsck "$node" "$type" "$pass") || { echo "$out"; return 1; }; }
    pev_mounts_changed
    out=$(mount ${type:+-t "$type"} -o "$opts" "$source" "$dir" 2>&1) && return 0
    # A device's mount that failed is tried once more, its file system checked first when the
    # mount is read-only (one to be written was checked before).
    [ -n "$(pev_device_node "$device")" ] || [ -n "$node" ] || { echo "${out:-mount failed}"; return 1; }
    if pev_read_only "$opts" && [ -n "$node" ]; then
        out=$(pev_fsck "$node" "$type" "$pass") || { echo "$out"; return 1; }
    fi
    out=$(mount ${type:+-t "$type"} -o "$opts" "$source" "$dir" 2>&1) && return 0
    echo "${out:-mount failed}$missing"
    return 1
}

# pev_entry_source SPEC OPTIONS: the path inside the root that an fstab entry (SPEC decoded, its
# OPTIONS) mounts from, on standard output: a bind's source, or an image file (a path outside
# /dev: mount sets up its loop device); status 1 for a device or any other source.
pev_entry_source() {
    case ,$2, in *,bind,* | *,rbind,*) printf '%s\n' "$1" && return 0 ;; esac
    case $1 in /dev/*) return 1 ;; /?*) printf '%s\n' "$1" && return 0 ;; esac
    return 1
}
# pev_mount_point_made DIR SOURCE OPTIONS: the missing mount point DIR made: an empty file for a
# bind whose SOURCE is no folder, else a folder.
pev_mount_point_made() {
    case ,$3, in
        *,bind,* | *,rbind,*)
            if [ -e "$2" ] && [ ! -d "$2" ]; then
                mkdir -p -- "${1%/*}" && printf '' >"$1"
                return
            fi
            ;;
    esac
    mkdir -p -- "$1"
}
# pev_read_only OPTIONS: true when the mount options OPTIONS mount read-only: the last "ro" or "rw"
# among them counts, as for mount ("ro,rw" writes).
pev_read_only() {
    local rest=$1, opt ro=''
    while [ -n "$rest" ]; do
        opt=${rest%%,*}
        rest=${rest#*,}
        case $opt in ro) ro=yes ;; rw) ro= ;; esac
    done
    [ -n "$ro" ]
}

# pev_fsck NODE TYPE PASS: fsck -a of the block device NODE when PASS is not 0, the image has fsck
# and, for a TYPE named, its fsck.TYPE (as systemd-fsck, a type without one is not checked), and
# the device is mounted nowhere yet. Status 1, the reason on standard output, when the check
# leaves errors (status 4 or more).
pev_fsck() {
    local out status=0
    [ -b "$1" ] && [ "$3" != 0 ] && command -v fsck >/dev/null || return 0
    [ -z "$2" ] || command -v "fsck.$2" >/dev/null || return 0
    pev_device_mounted "$(pev_block_number "$1")" && return 0
    out=$(fsck -a ${2:+-t "$2"} "$1" 2>&1) || status=$?
    [ "$status" -lt 4 ] && return 0
    echo "fsck -a of $1 left errors (status $status; run fsck on it by hand): $(printf '%s' "$out" | tail -n 2 | tr '\n' ' ')"
    return 1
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

# pev_fstab_pending ROOT WANT: the entries of ROOT's fstab (pev_fstab_read) that the function
# WANT accepts (called with the decoded mount point, then the entry's spec, type and options) and
# that are not mounted at their place below ROOT (by the mount table, or by this library's own
# mounts of the step), into PEV_PENDING in fstab order, one "SPEC POINT TYPE OPTIONS PASS" a line.
# PEV_HOST_FSTAB, when set, is read in place of ROOT's fstab (a switch under way: the copy taken
# before its first rename).
pev_fstab_pending() {
    local root=${1%/} want=$2 spec point type opts pass
    PEV_PENDING=
    pev_fstab_read "${PEV_HOST_FSTAB:-$root/etc/fstab}"
    while read -r spec point type opts pass; do
        [ -n "$spec" ] || continue
        pev_octal_decoded "$point"
        case $PEV_DECODED in /?*) ;; *) continue ;; esac
        "$want" "$PEV_DECODED" "$spec" "$type" "$opts" || continue
        pev_mounted "$root$PEV_DECODED" && continue
        case $PEV_NL$PEV_FSTAB_MOUNTED$PEV_HOST_MOUNTED in *"$PEV_NL$root$PEV_DECODED$PEV_NL"*) continue ;; esac
        PEV_PENDING="$PEV_PENDING$spec $point $type $opts $pass$PEV_NL"
    done <<EOF_FSTAB
$PEV_FSTAB
EOF_FSTAB
}

# pev_mount_entries ROOT MODE WANT: the entries of ROOT's fstab that WANT accepts and that are not
# mounted at their place yet (pev_fstab_pending), mounted there below ROOT (pev_mount_one) in
# fstab order, with its options and MODE ("ro", "rw" or nothing) after them; an entry whose mount
# point lies below another's, or a bind whose source does, waits for that one (entries that only
# wait for each other go in their order). The local file systems that hold the source of a bind
# or an image file among them are mounted too (and those that hold theirs). Each folder mounted
# goes at the head of PEV_MOUNTED_NOW (one a line). Status 1 when one cannot be mounted:
# PEV_FSTAB_FAILURE names it and says why; what this call mounted is unmounted again.
pev_mount_entries() {
    local root=${1%/} mode=$2 want=$3 pending later first line sources
    PEV_MOUNTED_NOW= PEV_FSTAB_FAILURE= PEV_SOURCES=
    pev_fstab_pending "$root" "$want"
    while :; do
        sources=$(pev_pending_sources "$PEV_PENDING")
        [ "$sources" != "$PEV_SOURCES" ] || break
        PEV_SOURCES=$sources PEV_WANT=$want
        pev_fstab_pending "$root" pev_wanted_or_source
    done
    pending=$PEV_PENDING
    # Every entry is judged inside ROOT before anything is made or mounted (and again at its
    # mount, once the file systems it lies on are there).
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        if pev_entry_refusal "$root" "$line"; then
            PEV_FSTAB_FAILURE=$PEV_ENTRY_REFUSAL
            return 1
        fi
    done <<EOF_PENDING
$pending
EOF_PENDING
    # What the step writes is writable: a file system that the image mounted read-only at its
    # place is remounted read-write.
    if [ "$mode" = rw ]; then
        pev_rw_remount "$root" "$want" || return 1
    fi
    # Each round mounts the first entry in fstab order that waits for none of the others.
    while [ -n "$pending" ]; do
        first='' later=''
        while IFS= read -r line; do
            [ -n "$line" ] || continue
            if [ -z "$first" ] && ! pev_mount_waits "$line" "$pending"; then
                first=$line
            else
                later="$later$line$PEV_NL"
            fi
        done <<EOF_PENDING
$pending
EOF_PENDING
        if [ -z "$first" ]; then
            first=${later%%"$PEV_NL"*}
            later=${later#*"$PEV_NL"}
        fi
        pev_mount_line "$root" "$mode" "$first" || return 1
        pending=$later
    done
    return 0
}
# pev_rw_remount ROOT WANT: of the entries of ROOT's fstab that WANT accepts, those that the mount
# table shows at their place below ROOT mounted read-only, and that this library did not mount,
# remounted read-write, the outer ones first; each goes into PEV_REMOUNTED_RW (one a line), which
# pev_host_umount remounts read-only again. Status 1, PEV_FSTAB_FAILURE naming it, when one stays
# read-only.
PEV_REMOUNTED_RW=
pev_rw_remount() {
    local root=$1 spec point type opts pass out
    pev_fstab_read "${PEV_HOST_FSTAB:-$root/etc/fstab}"
    while read -r spec point type opts pass; do
        [ -n "$spec" ] || continue
        pev_octal_decoded "$point"
        case $PEV_DECODED in /?*) ;; *) continue ;; esac
        point=$PEV_DECODED
        "$2" "$point" "$spec" "$type" "$opts" || continue
        pev_mount_id "$root$point" || continue
        pev_own_mount "$PEV_MOUNT_ID" && continue
        pev_mount_rw "$root$point" && continue
        pev_mounts_changed
        if ! out=$(mount -o remount,rw "$root$point" 2>&1) || ! { pev_mounts_changed; pev_mount_rw "$root$point"; }; then
            PEV_FSTAB_FAILURE="the $point file system $spec of $root/etc/fstab is mounted read-only at $root$point and cannot be remounted read-write: ${out:-it stays read-only}"
            return 1
        fi
        log_info "pev: the $point file system $spec, mounted read-only at $root$point, is remounted read-write for this step"
        PEV_REMOUNTED_RW="$root$point$PEV_NL$PEV_REMOUNTED_RW"
    done <<EOF_FSTAB
$PEV_FSTAB
EOF_FSTAB
}

# pev_pending_sources PENDING: the paths (decoded) that the binds and image files of PENDING
# ("SPEC POINT TYPE OPTIONS PASS" lines) mount from, one a line.
pev_pending_sources() {
    local spec point type opts pass
    while read -r spec point type opts pass; do
        [ -n "$spec" ] || continue
        pev_octal_decoded "$spec"
        pev_entry_source "$PEV_DECODED" "$opts"
    done <<EOF_PENDING
$1
EOF_PENDING
}
# pev_wanted_or_source POINT SPEC TYPE OPTIONS: true for an entry that PEV_WANT accepts, or a local
# one (pev_host_local) that holds one of PEV_SOURCES.
pev_wanted_or_source() {
    local source
    "$PEV_WANT" "$@" && return 0
    pev_host_local "$@" || return 1
    while IFS= read -r source; do
        [ -n "$source" ] && pev_path_within "$source" "$1" && return 0
    done <<EOF_SOURCES
$PEV_SOURCES
EOF_SOURCES
    return 1
}
# pev_mount_waits LINE PENDING: true when an entry of PENDING other than LINE (both "SPEC POINT
# TYPE OPTIONS PASS") holds LINE's mount point, or the source of LINE's bind or image file.
pev_mount_waits() {
    local spec point type opts pass source='' other
    read -r spec point type opts pass <<EOF_LINE
$1
EOF_LINE
    pev_octal_decoded "$point"
    point=$PEV_DECODED
    pev_octal_decoded "$spec"
    source=$(pev_entry_source "$PEV_DECODED" "$opts") || source=
    while IFS= read -r other; do
        [ -n "$other" ] && [ "$other" != "$1" ] || continue
        other=${other#* }
        pev_octal_decoded "${other%% *}"
        [ "$PEV_DECODED" != "$point" ] && pev_path_within "$point" "$PEV_DECODED" && return 0
        [ -n "$source" ] && pev_path_within "$source" "$PEV_DECODED" && return 0
    done <<EOF_OTHERS
$2
EOF_OTHERS
    return 1
}
# pev_mount_line ROOT MODE LINE: pev_mount_entries' mount of the entry LINE; on a failure
# PEV_FSTAB_FAILURE says why and what the call mounted is unmounted again. The entry is judged
# inside ROOT first (pev_entry_refusal), and what it mounted is recorded (pev_own_record): a mount
# that returned 0 and shows nothing at its folder (mount -o nofail of a device that is absent) is
# one that failed. With PEV_NOFAIL_SKIPS, an entry whose folder or source lies below a nofail one
# left unmounted stays unmounted too.
pev_mount_line() {
    local spec point type opts pass out before left
    read -r spec point type opts pass <<EOF_LINE
$3
EOF_LINE
    pev_octal_decoded "$point"
    point=$PEV_DECODED
    pev_octal_decoded "$spec"
    spec=$PEV_DECODED
    if pev_entry_refusal "$1" "$3"; then
        PEV_FSTAB_FAILURE=$PEV_ENTRY_REFUSAL
        pev_mount_undo "$PEV_MOUNTED_NOW"
        PEV_MOUNTED_NOW=
        return 1
    fi
    if [ -n "${PEV_NOFAIL_SKIPS:-}" ] && left=$(pev_below_left_out "$point" "$(pev_entry_source "$spec" "$opts")"); then
        log_warn "pev: the $point file system $spec of $1/etc/fstab stays unmounted: it lies below $left, whose nofail file system stays unmounted; nothing is written there"
        pev_console "pev: the $point file system $spec stays unmounted: it lies below $left (nofail, unmounted)"
        case $PEV_NL$PEV_HOST_LEFT_OUT in *"$PEV_NL$point$PEV_NL"*) ;; *) PEV_HOST_LEFT_OUT=$PEV_HOST_LEFT_OUT$point$PEV_NL ;; esac
        return 0
    fi
    pev_mounts_changed
    before=$(pev_mount_ids)
    out=$(pev_mount_one "$1" "$spec" "$1$point" "$type" "$opts${2:+,$2}" "$pass") || out="failed: $out"
    # (it ran in a subshell: what it mounted or remounted is news to this shell's table too)
    pev_mounts_changed
    if [ "${out#failed: }" = "$out" ] && ! pev_own_record "$1$point" "$before"; then
        out="failed: mount exited 0 but mounted nothing there$(pev_absent_device "$spec")"
    fi
    if [ "${out#failed: }" != "$out" ]; then
        out=${out#failed: }
        if [ -n "${PEV_NOFAIL_SKIPS:-}" ] && pev_nofail_skipped "$1" "$point" "$spec" "$type" "$opts" "$out"; then
            return 0
        fi
        PEV_FSTAB_FAILURE="the $point file system $spec of $1/etc/fstab could not be mounted: $out"
        pev_mount_undo "$PEV_MOUNTED_NOW"
        PEV_MOUNTED_NOW=
        return 1
    fi
    PEV_MOUNTED_NOW="$1$point$PEV_NL$PEV_MOUNTED_NOW"
}
# pev_absent_device SPEC: " (the device ... is not there)" when SPEC names a block device that this
# system does not show now, else nothing.
pev_absent_device() {
    local node
    node=$(pev_device_node "$1")
    [ -n "$node" ] || return 0
    pev_device_found "$1" >/dev/null || printf ' (the device %s is not there)' "$node"
}
# pev_below_left_out POINT SOURCE: the mount point of PEV_HOST_LEFT_OUT that holds POINT, or the
# path SOURCE when not empty, on standard output; status 1 when none does.
pev_below_left_out() {
    local left
    while IFS= read -r left; do
        [ -n "$left" ] || continue
        if pev_path_within "$1" "$left" || { [ -n "$2" ] && pev_path_within "$2" "$left"; }; then
            printf '%s\n' "$left"
            return 0
        fi
    done <<EOF_LEFT
${PEV_HOST_LEFT_OUT:-}
EOF_LEFT
    return 1
}

# pev_entry_refusal ROOT LINE: status 0, the reason in PEV_ENTRY_REFUSAL, when the fstab entry LINE
# ("SPEC POINT TYPE OPTIONS PASS") of ROOT's fstab leaves ROOT or cannot be told apart from it, as
# its whole path is judged inside ROOT (before anything is made or mounted for it): a mount point,
# or the source of a bind or an image file, that holds a line end, names "." or ".." or "//", or
# leads through a link (read inside ROOT, pev_resolve_within: the image would follow it from its
# own "/"). The reason names the entry's line of the fstab.
pev_entry_refusal() {
    local spec point type opts pass path why='' what
    read -r spec point type opts pass <<EOF_LINE
$2
EOF_LINE
    PEV_ENTRY_REFUSAL=
    pev_octal_decoded "$spec"
    spec=$PEV_DECODED
    pev_octal_decoded "$point"
    for what in "mount point" source; do
        if [ "$what" = "mount point" ]; then
            path=$PEV_DECODED
        else
            path=$(pev_entry_source "$spec" "$opts" && echo .) || break
            path=${path%"$PEV_NL".}
        fi
        case $path in
            *"$PEV_NL"*) why="its $what holds a line end" ;;
            *)
                pev_resolve_within "$1" "$path" spelled
                if [ "$PEV_RESOLVED" != "$path" ]; then
                    why="its $what $path names \".\", \"..\" or \"//\""
                elif ! pev_resolve_within "$1" "$path"; then
                    why="its $what $path leads through more than 40 links"
                elif [ "$PEV_RESOLVED" != "$path" ]; then
                    why="its $what $path leads through a link (to $PEV_RESOLVED, read inside the root)"
                fi
                ;;
        esac
        [ -z "$why" ] || break
    done
    [ -n "$why" ] || return 1
    PEV_ENTRY_REFUSAL="line $(pev_fstab_line "${PEV_HOST_FSTAB:-${1%/}/etc/fstab}" "$point") of ${PEV_HOST_FSTAB:-${1%/}/etc/fstab}, the file system $spec: $why; refused: a boot step mounts nothing that may lie outside ${1%/}, and nothing of it is made or mounted"
}
# pev_fstab_line FSTAB POINT: the number of the last line of FSTAB whose mount point is POINT as
# the file writes it (pev_fstab_read's form: octal escapes kept, no trailing "/"); "?" when none.
pev_fstab_line() {
    PEV_WANT_POINT=$2 awk '{ sub(/\r$/, "") } $1 ~ /^#/ || NF < 2 { next }
        { p = $2; if (p != "/") sub(/\/+$/, "", p); if (p == ENVIRON["PEV_WANT_POINT"]) n = NR }
        END { print (n ? n : "?") }' "$1" 2>/dev/null || echo "?"
}

# pev_mount_undo LIST: the folders of LIST (one a line, the last mounted first) flushed and
# unmounted in its order: the mounts this library made there (pev_own_unmount: an rbind's
# submounts too, nothing it did not mount); one mounted read-write (by the mount's options,
# pev_mount_rw) that holds the boot log's folder stays mounted until the step's end
# (pev_boot_log_end), so that its last lines land there too.
pev_mount_undo() {
    local dir
    while IFS= read -r dir; do
        [ -n "$dir" ] || continue
        if [ -n "$PEV_BOOT_LOG" ] && pev_path_within "$PEV_BOOT_LOG_ROOT$PEV_BOOT_LOG_DIR" "$dir" && pev_mount_rw "$dir"; then
            PEV_BOOT_LOG_MOUNTS_HELD="$PEV_BOOT_LOG_MOUNTS_HELD$dir$PEV_NL"
            continue
        fi
        pev_sync "$dir/"
        pev_mounts_changed
        pev_own_unmount "$dir"
    done <<EOF_LIST
$1
EOF_LIST
}

# pev_fstab_mount ROOT PATH MODE: every file system of ROOT's fstab that holds PATH
# (pev_fstab_holders) and that the mount table does not show at its place already mounted there
# below ROOT (pev_mount_entries), the outer ones first, with its fstab options and MODE ("ro"
# where the boot only reads, "rw") after them; each goes at the head of PEV_FSTAB_MOUNTED (one
# folder a line), which pev_fstab_umount reads. Status 1 when one cannot be mounted:
# PEV_FSTAB_FAILURE says which and why, and what this call mounted is unmounted again.
PEV_FSTAB_MOUNTED=
pev_fstab_mount() {
    PEV_HOLDING=$2
    pev_mount_entries "$1" "$3" pev_holds_path || return 1
    PEV_FSTAB_MOUNTED=$PEV_MOUNTED_NOW$PEV_FSTAB_MOUNTED
    pev_boot_log_follow
}
pev_holds_path() { [ "$3" != swap ] && pev_path_within "$PEV_HOLDING" "$1"; }

# pev_fstab_umount [BEFORE]: what pev_fstab_mount mounted since PEV_FSTAB_MOUNTED read BEFORE
# (default: all of it) flushed and unmounted, the last mounted first.
pev_fstab_umount() {
    local dir
    while [ -n "$PEV_FSTAB_MOUNTED" ] && [ "$PEV_FSTAB_MOUNTED" != "${1:-}" ]; do
        dir=${PEV_FSTAB_MOUNTED%%"$PEV_NL"*}
        PEV_FSTAB_MOUNTED=${PEV_FSTAB_MOUNTED#*"$PEV_NL"}
        pev_mount_undo "$dir"
    done
    pev_boot_log_follow
}

# pev_fstab_place ROOT PATH: where PATH lies, for the lines about it: " (on the MOUNTPOINT file
# system DEVICE of ROOT's fstab)" for the innermost one that holds it, else nothing.
pev_fstab_place() {
    local spec point rest place=
    pev_fstab_read "${1%/}/etc/fstab"
    while read -r spec point rest; do
        [ -n "$spec" ] || continue
        pev_octal_decoded "$point"
        place=" (on the $PEV_DECODED file system $spec of /etc/fstab)"
    done <<EOF_HOLDERS
$(pev_fstab_holders "$1" "$2")
EOF_HOLDERS
    printf '%s' "$place"
}

# pev_boot_mount ROOT: every file system that ROOT's fstab places at or below /boot (/boot itself,
# the EFI system partition at /boot/efi, ...) and that the mount table does not show there is
# mounted there, the parents first (pev_mount_entries), for the writes that follow
# (pev_boot_umount flushes and ends them, the last first). Status 1, logged and on the console,
# when one cannot be mounted; what this call mounted is unmounted again, so that nothing is
# written into a mount point's folder.
PEV_BOOT_MOUNTED=
pev_boot_mount() {
    PEV_BOOT_MOUNTED=
    if ! pev_mount_entries "$1" "" pev_in_boot; then
        log_error "pev: $PEV_FSTAB_FAILURE"
        pev_console "pev: $PEV_FSTAB_FAILURE"
        return 1
    fi
    PEV_BOOT_MOUNTED=$PEV_MOUNTED_NOW
}
pev_in_boot() { case $1 in /boot | /boot/?*) return 0 ;; esac; return 1; }
pev_boot_umount() {
    pev_mount_undo "$PEV_BOOT_MOUNTED"
    PEV_BOOT_MOUNTED=
}

# pev_host_mount ROOT MODE: the host as it runs, below the mounted ROOT: every local file system
# of ROOT's fstab that the mount table does not show at its place mounted there (pev_mount_entries:
# in fstab order, the parents first, a bind after its source, a btrfs subvolume by its subvol=,
# each device waited for, its LVM volume activated and its file system checked), with its own
# options and MODE ("rw" for a step that writes, "ro" for one that reads, nothing) after them.
# Left out: "/", swap, noauto and network entries (_netdev, or a network file system's type), the
# kernel's own file systems (proc, sysfs, tmpfs, ...) and anything at or below /proc, /sys, /dev and
# /run. pev_host_umount ends them, the last first. Status 1 when one cannot be mounted:
# PEV_FSTAB_FAILURE names the entry and mount's own words, and nothing this call mounted stays.
# A "nofail" entry that cannot be mounted, or whose mount mounts nothing (the mount table decides),
# stays unmounted, as the host's own boot lets it (pev_nofail_skipped), unless it is a tree that a
# switch replaces; so do the entries below it. With MODE "rw", a file system that the image mounted
# read-only at its place is remounted read-write (pev_rw_remount), and read-only again at
# pev_host_umount. The boot log (pev_boot_log) is written into its own file system from then on.
PEV_HOST_MOUNTED= PEV_HOST_FAILED= PEV_HOST_LEFT_OUT=
pev_host_mount() {
    local status=0
    PEV_HOST_FAILED=
    PEV_NOFAIL_SKIPS=yes
    pev_mount_entries "$1" "$2" pev_host_local || status=1
    PEV_NOFAIL_SKIPS=
    if [ $status != 0 ]; then
        PEV_HOST_FAILED=yes
        return 1
    fi
    PEV_HOST_MOUNTED=$PEV_MOUNTED_NOW$PEV_HOST_MOUNTED
    pev_boot_log_follow
}
# pev_nofail_skipped ROOT POINT SPEC TYPE OPTIONS WHY: true, the entry left unmounted, when the
# fstab entry of ROOT that could not be mounted (WHY) may stay so: it is a "nofail" one (a disk the
# host boots without: a USB disk, an ephemeral one), placed below a top-level tree or at one of the
# trees that stay as they are (PEV_SWITCH_LEFT_TREES), not at a tree that a switch replaces or at /boot.
# Logged and on the console; POINT goes into PEV_HOST_LEFT_OUT (one a line), which nothing writes
# to: a switch keeps every mount point, a restore leaves it alone.
pev_nofail_skipped() {
    case ,$5, in *,nofail,*) ;; *) return 1 ;; esac
    case $2 in
        /*/*) ;;
        *) case " ${PEV_SWITCH_LEFT_TREES:-} " in *" ${2#/} "*) ;; *) return 1 ;; esac ;;
    esac
    log_warn "pev: the $2 file system $3 of $1/etc/fstab stays unmounted, as its nofail lets it ($6); nothing is written there"
    pev_console "pev: the $2 file system $3 stays unmounted (nofail): $6"
    case $PEV_NL$PEV_HOST_LEFT_OUT in *"$PEV_NL$2$PEV_NL"*) ;; *) PEV_HOST_LEFT_OUT=$PEV_HOST_LEFT_OUT$2$PEV_NL ;; esac
}
pev_host_local() {
    case $1 in / | /proc | /proc/* | /sys | /sys/* | /dev | /dev/* | /run | /run/*) return 1 ;; esac
    case $3 in
        swap | nfs | nfs4 | cifs | smbfs | smb3 | ceph | glusterfs | fuse.* | 9p | afs | ncpfs | davfs | \
            proc | sysfs | tmpfs | devtmpfs | devpts | ramfs | securityfs | cgroup | cgroup2 | debugfs | \
            tracefs | efivarfs | hugetlbfs | mqueue | pstore | bpf | configfs | fusectl | binfmt_misc | autofs)
            return 1
            ;;
    esac
    case ,$4, in *,noauto,* | *,_netdev,*) return 1 ;; esac
    return 0
}
pev_host_umount() {
    local dir
    pev_mount_undo "$PEV_HOST_MOUNTED"
    # (what the image mounted read-only and this step remounted read-write is read-only again)
    while IFS= read -r dir; do
        [ -n "$dir" ] || continue
        pev_sync "$dir/"
        pev_mounts_changed
        mount -o remount,ro "$dir" || log_warn "pev: $dir could not be remounted read-only"
    done <<EOF_REMOUNTED
$PEV_REMOUNTED_RW
EOF_REMOUNTED
    PEV_HOST_MOUNTED= PEV_HOST_LEFT_OUT= PEV_REMOUNTED_RW=
    pev_boot_log_follow
}
# pev_host_umount_at ROOT PATH: of the file systems that pev_host_mount mounted, those at or below
# PATH (a path inside ROOT) flushed and unmounted, the last first; the others stay.
pev_host_umount_at() {
    local dir drop='' keep=''
    while IFS= read -r dir; do
        [ -n "$dir" ] || continue
        if pev_path_within "$dir" "${1%/}$2"; then
            drop="$drop$dir$PEV_NL"
        else
            keep="$keep$dir$PEV_NL"
        fi
    done <<EOF_MOUNTED
$PEV_HOST_MOUNTED
EOF_MOUNTED
    pev_mount_undo "$drop"
    PEV_HOST_MOUNTED=$keep
}

# pev_kernel_bind ROOT [DIR...]: the image's DIRs (default /proc, /sys and /dev) bound into ROOT
# where ROOT has the folder and nothing is mounted there, for a program of ROOT run through chroot
# (grubby reads the devices and the firmware's variables); pev_kernel_unbind ends them. Status 1,
# the folders that could not be bound in PEV_KERNEL_UNBOUND, when one of them could not (the others
# stay bound). Nothing with PEV_TEST_NO_CHROOT (test-only: nothing runs in ROOT).
PEV_KERNEL_BOUND= PEV_KERNEL_UNBOUND=
pev_kernel_bind() {
    local root=$1 dir
    PEV_KERNEL_UNBOUND=
    [ -z "${PEV_TEST_NO_CHROOT:-}" ] || return 0
    shift
    [ $# -gt 0 ] || set -- /proc /sys /dev
    for dir; do
        [ -d "$root$dir" ] && ! pev_mounted "$root$dir" || continue
        pev_mounts_changed
        if mount --bind "$dir" "$root$dir" 2>/dev/null; then
            PEV_KERNEL_BOUND="$root$dir$PEV_NL$PEV_KERNEL_BOUND"
        else
            PEV_KERNEL_UNBOUND="${PEV_KERNEL_UNBOUND:+$PEV_KERNEL_UNBOUND }$dir"
        fi
    done
    [ -z "$PEV_KERNEL_UNBOUND" ]
}
pev_kernel_unbind() {
    local dir
    while IFS= read -r dir; do
        [ -n "$dir" ] || continue
        pev_mounts_changed
        umount "$dir" 2>/dev/null || umount -l "$dir" 2>/dev/null
    done <<EOF_BOUND
$PEV_KERNEL_BOUND
EOF_BOUND
    PEV_KERNEL_BOUND=
}
