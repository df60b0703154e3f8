#!/bin/sh
# lib-host-fs.sh, of the boot library (sourced by lib.sh): the mounts that a boot step makes below
# the mounted root, and their undoing: every local file system of its fstab (pev_host_mount), those
# that hold a path (the store, /opt/pev), those at or below /boot, the kernel's folders for a
# program run in the root. Which entries are mounted and in what order is lib-fstab.sh's; the
# mount table and the devices are lib-mount-table.sh's. Needs lib-common.sh, lib-fstab.sh and
# lib-mount-table.sh.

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
            PEV_FSTAB_FAILURE="the $point file system $spec of ${PEV_HOST_FSTAB:-$root/etc/fstab} is mounted read-only at $root$point and cannot be remounted read-write: ${out:-it stays read-only}"
            return 1
        fi
        log_info "pev: the $point file system $spec, mounted read-only at $root$point, is remounted read-write for this step"
        PEV_REMOUNTED_RW="$root$point$PEV_NL$PEV_REMOUNTED_RW"
    done <<EOF_FSTAB
$PEV_FSTAB
EOF_FSTAB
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
        log_warn "pev: the $point file system $spec of ${PEV_HOST_FSTAB:-$1/etc/fstab} stays unmounted: it lies below $left, whose nofail file system stays unmounted; nothing is written there"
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
        PEV_FSTAB_FAILURE="the $point file system $spec of ${PEV_HOST_FSTAB:-$1/etc/fstab} could not be mounted: $out"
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
# folder a line), which pev_fstab_umount reads. PATH is taken as written: a link on it is not
# followed (the tool's own paths, /opt/pev/...). A store, whose path its operator chose, is
# reached by pev_store_mount alone, which resolves it inside ROOT and calls this with the result.
# Status 1 when one cannot be mounted: PEV_FSTAB_FAILURE says which and why, and what this call
# mounted is unmounted again.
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
    log_warn "pev: the $2 file system $3 of ${PEV_HOST_FSTAB:-$1/etc/fstab} stays unmounted, as its nofail lets it ($6); nothing is written there"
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
