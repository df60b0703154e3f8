#!/bin/sh
# lib-host-fs.sh, of the boot library (sourced by lib.sh): the host's file systems. The one
# reader of an fstab and the one reader of the mount table, the block devices that an fstab names,
# and the mounts that a boot step makes below the mounted root: the file systems that hold a path
# (the store, /opt/pev), those at or below /boot, a root made writable. Needs lib-common.sh.

# pev_writable ROOT: ROOT mounted read-write when it is a mount point mounted read-only.
pev_writable() {
    local dev dir opts rest
    while read -r dev dir rest; do
        [ "$dir" = "$1" ] || continue
        opts=${rest#* }
        case ",${opts%% *}," in
            *,ro,*) mount -o remount,rw "$1" || return 1 ;;
        esac
    done </proc/mounts
    return 0
}

# pev_boot_mount ROOT: every file system that ROOT's fstab places at or below /boot (/boot itself,
# the EFI system partition at /boot/efi, ...) and that the mount table does not show there is
# mounted there, the parents first, for the writes that follow (pev_boot_umount flushes and ends
# them, the last first). Status 1, logged and on the console, when one cannot be mounted; what
# this call mounted is unmounted again, so that nothing is written into a mount point's folder.
PEV_BOOT_MOUNTED=
pev_boot_mount() {
    local root=${1%/} device file type opts rest depth=2
    PEV_BOOT_MOUNTED=
    [ -r "$root/etc/fstab" ] || return 0
    # Depth 2 is /boot, 3 /boot/efi, ...: every depth read in turn, so that parents come first.
    while [ $depth -le 9 ]; do
        while read -r device file type opts rest; do
            case $device in "#"* | "") continue ;; esac
            case $file in /boot | /boot/?*) ;; *) continue ;; esac
            [ "$(pev_path_depth "$file")" = $depth ] || continue
            pev_mounted "$root$file" && continue
            case $type in "" | auto) type= ;; esac
            if ! mkdir -p "$root$file" || ! mount ${type:+-t "$type"} -o "${opts:-defaults}" "$device" "$root$file"; then
                log_error "pev: the $file file system $device of $root/etc/fstab could not be mounted"
                pev_console "pev: the $file file system $device of $root/etc/fstab could not be mounted"
                pev_boot_umount
                return 1
            fi
            PEV_BOOT_MOUNTED="$root$file
$PEV_BOOT_MOUNTED"
        done <"$root/etc/fstab"
        depth=$((depth + 1))
    done
    return 0
}
pev_boot_umount() {
    local dir
    [ -n "$PEV_BOOT_MOUNTED" ] || return 0
    while IFS= read -r dir; do
        [ -n "$dir" ] || continue
        pev_sync "$dir/"
        umount "$dir" || log_warn "pev: $dir could not be unmounted"
    done <<EOF_BOOT_MOUNTED
$PEV_BOOT_MOUNTED
EOF_BOOT_MOUNTED
    PEV_BOOT_MOUNTED=
}

# pev_mounted DIR: true when the mount table shows a file system mounted on DIR.
pev_mounted() {
    local device dir rest
    while read -r device dir rest; do
        [ "$dir" = "$1" ] && return 0
    done </proc/mounts
    return 1
}

# The store, or /opt with the upgrade's records, may lie on a file system of its own that the
# mounted root's fstab names, which nothing in the boot image mounts. The boot work mounts it below
# the root for the time it reads or writes there, and unmounts it after.

# pev_fstab_holders ROOT PATH: the entries of ROOT's /etc/fstab whose mount points hold PATH (an
# absolute path as ROOT's own system names it: the mount point is PATH or a folder above it), the
# outer ones first, one "DEVICE MOUNTPOINT TYPE OPTIONS" a line as the file writes them (a missing
# type "auto", missing options "defaults"). "/", swap and entries that mount nothing at a path are
# left out. Nothing when no entry holds PATH or the file is missing.
pev_fstab_holders() {
    local fstab=${1%/}/etc/fstab path=$2 depth=2 deepest device file type opts rest point
    [ -r "$fstab" ] || return 0
    deepest=$(pev_path_depth "$path")
    while [ "$depth" -le "$deepest" ]; do
        while read -r device file type opts rest; do
            case $device in "#"* | "") continue ;; esac
            [ "$type" = swap ] && continue
            pev_octal_decoded "$file"
            point=${PEV_DECODED%/}
            case $point in /?*) ;; *) continue ;; esac
            if [ "$(pev_path_depth "$point")" != "$depth" ] || ! pev_path_within "$path" "$point"; then
                continue
            fi
            printf '%s %s %s %s\n' "$device" "$file" "${type:-auto}" "${opts:-defaults}"
        done <"$fstab"
        depth=$((depth + 1))
    done
}

# pev_device_node DEVICE: the device node that an fstab device names (/dev/..., UUID=, LABEL=,
# PARTUUID=, PARTLABEL=, quotes removed); nothing for any other source (a network share, a bind).
pev_device_node() {
    local value=${1#*=}
    value=${value#\"}
    value=${value%\"}
    case $1 in
        /dev/*) echo "$1" ;;
        UUID=*) echo "/dev/disk/by-uuid/$value" ;;
        LABEL=*) echo "/dev/disk/by-label/$value" ;;
        PARTUUID=*) echo "/dev/disk/by-partuuid/$value" ;;
        PARTLABEL=*) echo "/dev/disk/by-partlabel/$value" ;;
    esac
}

# pev_mount_one ROOT DEVICE DIR TYPE OPTIONS: the fstab entry's file system mounted on DIR (below
# ROOT; made when missing, ROOT made writable for it; refused when a link leads it elsewhere); a
# bind's source is taken inside ROOT. A mount that fails is tried once more after its device node
# is there (udev settled, then waited for up to PEV_DEVICE_WAIT seconds, default 60: a disk may
# show up after the root's) and its file system checked (fsck -a, where the image has it). Status
# 1 with the reason on standard output (mount's own words) when it stays unmounted.
pev_mount_one() {
    local root=$1 device=$2 dir=$3 type=$4 opts=$5 source=$2 out node waited=0 wait=${PEV_DEVICE_WAIT:-60}
    case $type in auto | "") type= ;; esac
    case ,$opts, in *,bind,* | *,rbind,*) source=$root$device ;; esac
    if [ ! -d "$dir" ] && ! { pev_writable "$root" >/dev/null 2>&1 && out=$(mkdir -p -- "$dir" 2>&1); }; then
        echo "its mount point cannot be made: ${out:-the root cannot be written}"
        return 1
    fi
    if [ "$(readlink -f -- "$dir")" != "$dir" ]; then
        echo "its mount point $dir leads through a link to $(readlink -f -- "$dir")"
        return 1
    fi
    out=$(mount ${type:+-t "$type"} -o "$opts" "$source" "$dir" 2>&1) && return 0
    node=$(pev_device_node "$device")
    if [ -n "$node" ]; then
        if [ ! -b "$node" ]; then
            pev_console "pev: waiting up to $wait s for $device, which $root/etc/fstab names"
            { command -v udevadm >/dev/null && udevadm settle --timeout="$wait"; } >/dev/null 2>&1
            while [ ! -b "$node" ] && [ "$waited" -lt "$wait" ]; do
                sleep 1
                waited=$((waited + 1))
            done
        fi
        if [ -b "$node" ] && command -v fsck >/dev/null; then
            fsck -a ${type:+-t "$type"} "$node" >/dev/null 2>&1
        fi
        out=$(mount ${type:+-t "$type"} -o "$opts" "$source" "$dir" 2>&1) && return 0
        [ -b "$node" ] || out="$out (the device $node did not show up in $wait s)"
    fi
    echo "${out:-mount failed}"
    return 1
}

# pev_fstab_mount ROOT PATH MODE: every file system of ROOT's fstab that holds PATH
# (pev_fstab_holders) and that the mount table does not show at its place already mounted there
# below ROOT (pev_mount_one), the outer ones first, with its fstab options and MODE ("ro" where the
# boot only reads, "rw") after them; each goes at the head of PEV_FSTAB_MOUNTED (one folder a line),
# which pev_fstab_umount reads. Status 1 when one cannot be mounted: PEV_FSTAB_FAILURE says which
# and why, and what this call mounted is unmounted again.
PEV_FSTAB_MOUNTED=
pev_fstab_mount() {
    local root=${1%/} mode=$3 before=$PEV_FSTAB_MOUNTED device file type opts point dir out
    PEV_FSTAB_FAILURE=
    while read -r device file type opts; do
        [ -n "$device" ] || continue
        pev_octal_decoded "$file"
        point=$PEV_DECODED
        dir=${root}${point%/}
        # (the mount table writes a name as the fstab does: escaped)
        pev_escaped "$dir"
        pev_mounted "$PEV_ESCAPED" && continue
        if ! out=$(pev_mount_one "$root" "$device" "$dir" "$type" "$opts${mode:+,$mode}"); then
            PEV_FSTAB_FAILURE="the $point file system $device of $root/etc/fstab could not be mounted: $out"
            pev_fstab_umount "$before"
            return 1
        fi
        PEV_FSTAB_MOUNTED="$dir
$PEV_FSTAB_MOUNTED"
    done <<EOF_HOLDERS
$(pev_fstab_holders "$root" "$2")
EOF_HOLDERS
}

# pev_fstab_umount [BEFORE]: what pev_fstab_mount mounted since PEV_FSTAB_MOUNTED read BEFORE
# (default: all of it) flushed and unmounted, the last mounted first.
pev_fstab_umount() {
    local dir
    while [ -n "$PEV_FSTAB_MOUNTED" ] && [ "$PEV_FSTAB_MOUNTED" != "${1:-}" ]; do
        dir=${PEV_FSTAB_MOUNTED%%"
"*}
        PEV_FSTAB_MOUNTED=${PEV_FSTAB_MOUNTED#*"
"}
        pev_sync "$dir/"
        umount "$dir" || log_warn "pev: $dir could not be unmounted"
    done
}

# pev_fstab_place ROOT PATH: where PATH lies, for the lines about it: " (on the MOUNTPOINT file
# system DEVICE of ROOT's fstab)" for the innermost one that holds it, else nothing.
pev_fstab_place() {
    local device file rest place=
    while read -r device file rest; do
        [ -n "$device" ] || continue
        pev_octal_decoded "$file"
        place=" (on the $PEV_DECODED file system $device of /etc/fstab)"
    done <<EOF_HOLDERS
$(pev_fstab_holders "$1" "$2")
EOF_HOLDERS
    printf '%s' "$place"
}

# pev_mount_fields LINE: one line of the mount table into PEV_M_ID, PEV_M_DEV (major:minor),
# PEV_M_ROOT (the folder of its file system that the mount shows), PEV_M_POINT, PEV_M_POINT_AS
# (the point as the table writes it), PEV_M_TYPE, PEV_M_SOURCE and PEV_M_SUPER (the file system's
# own options, as the table writes them); the folders decoded.
pev_mount_fields() {
    local rest="$1"
    PEV_M_ID=${rest%% *}
    rest=${rest#* }
    rest=${rest#* }
    PEV_M_DEV=${rest%% *}
    rest=${rest#* }
    PEV_M_ROOT=${rest%% *}
    case $PEV_M_ROOT in *\\*) pev_octal_decoded "$PEV_M_ROOT" && PEV_M_ROOT=$PEV_DECODED ;; esac
    rest=${rest#* }
    PEV_M_POINT_AS=${rest%% *}
    PEV_M_POINT=$PEV_M_POINT_AS
    case $PEV_M_POINT in *\\*) pev_octal_decoded "$PEV_M_POINT" && PEV_M_POINT=$PEV_DECODED ;; esac
    rest=${rest#* }
    # The mount options and the optional fields, "-", then the type, the source and the options of
    # the file system.
    case " $rest " in *" - "*) rest=${rest#*"- "} ;; *) rest= ;; esac
    PEV_M_TYPE=${rest%% *}
    rest=${rest#"$PEV_M_TYPE"}
    rest=${rest# }
    PEV_M_SOURCE=${rest%% *}
    rest=${rest#"$PEV_M_SOURCE"}
    PEV_M_SUPER=${rest# }
}

# pev_mount_holder PATH: the mount of the mount table (PEV_MOUNTINFO, default /proc/self/mountinfo)
# that holds the resolved PATH: the deepest, of one depth the last (it hides the others); its
# fields (pev_mount_fields) into PEV_HELD_ID, _DEV, _ROOT, _POINT, _TYPE and _SUPER. Status 1
# when the table cannot be read or no mount holds PATH.
pev_mount_holder() {
    local table="${PEV_MOUNTINFO:-/proc/self/mountinfo}" line depth="-1"
    PEV_HELD_ID='' PEV_HELD_DEV='' PEV_HELD_ROOT='' PEV_HELD_POINT='' PEV_HELD_TYPE='' PEV_HELD_SUPER=''
    [ -r "$table" ] || return 1
    while IFS= read -r line; do
        pev_mount_fields "$line"
        pev_path_within "$1" "$PEV_M_POINT" || continue
        [ "${#PEV_M_POINT}" -ge "$depth" ] || continue
        depth=${#PEV_M_POINT}
        PEV_HELD_ID=$PEV_M_ID PEV_HELD_DEV=$PEV_M_DEV PEV_HELD_ROOT=$PEV_M_ROOT PEV_HELD_POINT=$PEV_M_POINT
        PEV_HELD_TYPE=$PEV_M_TYPE PEV_HELD_SUPER=$PEV_M_SUPER
    done <"$table"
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

# pev_block_number DEVICE: the device number (major:minor) of the block device DEVICE (links
# followed); status 1 when it is none.
pev_block_number() {
    local numbers
    [ -b "$1" ] || return 1
    numbers=$(stat -L -c '%t %T' -- "$1" 2>/dev/null) || return 1
    printf '%d:%d\n' "0x${numbers% *}" "0x${numbers#* }"
}

# pev_fstab_device SPEC: the device number of the block device that an fstab's first field names
# (its node by pev_device_node, else by blkid for a tag);
# status 1 when this system shows none.
pev_fstab_device() {
    local path value
    path=$(pev_device_node "$1")
    [ -n "$path" ] || return 1
    pev_block_number "$path" && return 0
    case $1 in /*) return 1 ;; esac
    command -v blkid >/dev/null 2>&1 || return 1
    value=${1#*=}
    value=${value#\"}
    path=$(blkid -o device -t "${1%%=*}=${value%\"}" 2>/dev/null | head -n 1)
    [ -n "$path" ] && pev_block_number "$path"
}

# pev_fstab_entry FSTAB POINT: the last entry of FSTAB whose mount point is POINT (a path inside
# the root) into PEV_FS_SPEC (decoded) and PEV_FS_OPTS; status 1 when it has none.
pev_fstab_entry() {
    local spec file type opts rest
    PEV_FS_SPEC='' PEV_FS_OPTS=''
    [ -f "$1" ] || return 1
    while read -r spec file type opts rest; do
        case $spec in "#"* | "") continue ;; esac
        case $file in *\\*) pev_octal_decoded "$file" && file=$PEV_DECODED ;; esac
        [ "$file" = / ] || file=${file%/}
        [ "$file" = "$2" ] || continue
        case $spec in *\\*) pev_octal_decoded "$spec" && spec=$PEV_DECODED ;; esac
        PEV_FS_SPEC=$spec PEV_FS_OPTS=$opts
    done <"$1"
    [ -n "$PEV_FS_SPEC" ]
}
