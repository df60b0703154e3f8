#!/bin/sh
# lib-store.sh, of the boot library (sourced by lib.sh): the judges of a backup store. Its
# completion record, the backup's mark in it, and whether only root can change it and what backs
# it, and whether a file system is mounted inside it. Needs lib-common.sh and lib-fstab.sh, lib-mount-table.sh, lib-host-fs.sh.

# The completion record that a backup writes into its store as its last step, once the copy is on
# disk, and removes first: only a store that holds it holds a whole backup. A restore never copies
# it, or a temporary of it, onto a root.
PEV_BACKUP_RECORD=.backup-complete

# pev_record_name NAME: true when NAME, an entry of a store, is the record or one of its
# temporaries (the record's name, "." and anything; an earlier writer's "." + name + ".*.tmp"): no
# saved tree.
pev_record_name() {
    case $1 in "$PEV_BACKUP_RECORD" | "$PEV_BACKUP_RECORD".* | ."$PEV_BACKUP_RECORD".*.tmp) return 0 ;; esac
    return 1
}

# pev_backup_complete STORE: status 0 when STORE holds the record (a regular file, not a link,
# whose first line is exactly "backup-complete 1"), else 1. The line is compared as bytes (a NUL
# byte, which a shell drops from what it reads, and the line end made visible).
pev_backup_complete() {
    local record="$1/$PEV_BACKUP_RECORD" head
    [ -f "$record" ] && [ ! -L "$record" ] || return 1
    head=$(head -c 18 -- "$record" 2>/dev/null | tr '\000\n' '@#')
    [ "$head" = "backup-complete 1#" ]
}

# pev_backup_refusal STORE: the line a restore refuses a store without the record with.
pev_backup_refusal() {
    echo "the store $1 holds no whole backup: no backup finished there (its completion record" \
        "$PEV_BACKUP_RECORD is missing), so nothing was changed; run the backup again"
}

# pev_backup_mark FOLDER OTHER: the mark that a backup puts into its store first (the copy of
# etc/pev/pev.conf or etc/kiv/kiv.conf, a regular file, whose [backup] store_path names FOLDER as
# the running system or the folder OTHER sees it, its links followed in the running system or
# inside OTHER: the same folder by device and inode) on standard
# output with status 0; status 1 when FOLDER holds none. FOLDER may be a held descriptor's
# /proc/self/fd/N.
pev_backup_mark() {
    local id other mark named seen
    id=$(stat -L -c %d:%i -- "$1" 2>/dev/null) || return 1
    other=$(readlink -f -- "$2") || other=
    for mark in etc/pev/pev.conf etc/kiv/kiv.conf; do
        [ -f "$1/$mark" ] && [ ! -L "$1/$mark" ] || continue
        named=$(pev_conf_value "$1/$mark" backup store_path "$(pev_conf_reader "$mark")")
        case $named in /*) ;; *) continue ;; esac
        # (from OTHER also as OTHER's own system reads the path: its links followed inside OTHER)
        seen=
        [ -z "$other" ] || ! pev_resolve_within "$other" "$named" || seen=${other%/}$PEV_RESOLVED
        for seen in "$named" "${other%/}$named" ${seen:+"$seen"}; do
            if [ "$(stat -L -c %d:%i -- "$seen" 2>/dev/null)" = "$id" ]; then
                echo "$mark"
                return 0
            fi
        done
    done
    return 1
}

# pev_owner_step PATH WHAT WHERE KIND [NAME]: the refusal of one entry on the way to a store or in
# it on standard output, status 0, when it is not root's alone: owned by a user other than root, or
# writable by its group or by other users (a link's own mode means nothing; a folder whose sticky
# bit is set, such as /tmp, is fine when KIND is "folder": others can not rename root's entries
# there, and the next entry is judged too). KIND "last" allows no such exemption; "optional" is
# "last" for an entry that may be absent; "record" is "optional" for a regular file of one name (a
# hard link is as much the other name's). The line names the entry NAME (default PATH: another
# name of the same entry, as one read through a held descriptor). Status 1 when the entry passes.
# What is at stake is the backup; a caller's pev_owner_stake "tree" makes it the new system tree
# that the switch makes the next root (its line ends with the fix).
pev_owner_step() {
    local path=$1 what=$2 where=$3 kind=$4 named=${5:-$1} uid mode name links owner fault who risk tail examined remedy
    if [ "${pev_owner_stake:-store}" = tree ]; then
        risk="another user could have changed the new system in it, and the switch would make that the next root"
        tail= examined="whether only root can change the new system decides whether it may be trusted"
    else
        risk="another user could change the backup in it, and a restore would put that onto the system"
        tail=", or name another store; nothing was changed"
        examined="whether only root can change the backup decides whether it may be trusted; nothing was changed"
    fi
    if ! pev_exists "$path"; then
        [ "$kind" = optional ] || [ "$kind" = record ] && return 1
        fault="can not be examined (No such file or directory)"
    elif ! set -- $(stat -c '%u %a %U %h' -- "$path" 2>/dev/null) || [ $# -lt 4 ]; then
        fault="can not be examined (stat failed)"
    fi
    if [ -n "${fault:-}" ]; then
        echo "$what $named$where $fault: $examined"
        return 0
    fi
    uid=$1 mode=$(printf '%04o' "0$2") name=$3 links=$4
    remedy="make it root's and writable by root alone (chown root:root $named; chmod go-w $named)"
    if [ "$name" = UNKNOWN ]; then owner="uid $uid (no user of that number here)"; else owner="$name, uid $uid"; fi
    if [ "$uid" != 0 ]; then
        fault="is owned by $owner, mode $mode"
    elif [ "$kind" = record ] && { [ ! -f "$path" ] || [ -L "$path" ]; }; then
        fault="is no regular file (owner $owner, mode $mode)"
    elif [ "$kind" = record ] && [ "$links" != 1 ]; then
        fault="has $links links (owner $owner, mode $mode)"
        remedy="make it a file of one name (remove its other names: find / -xdev -samefile $named)"
    elif [ ! -L "$path" ] && [ $((0$mode & 022)) -ne 0 ] &&
        ! { [ "$kind" = folder ] && [ -d "$path" ] && [ $((0$mode & 01000)) -ne 0 ]; }; then
        case $((0$mode & 022)) in 18) who="its group and other users" ;; 16) who="its group" ;; *) who="other users" ;; esac
        fault="is writable by $who (owner $owner, mode $mode)"
    else
        return 1
    fi
    echo "$what $named$where $fault: $risk; $remedy$tail"
}

# pev_owner_chain PATH WHAT WHERE ABOVE: the refusal of pev_owner_step for the first entry on the
# way to the absolute, resolved PATH that is not root's alone ("/", each folder below it as "the
# folder" with ABOVE, then PATH itself as WHAT with WHERE), status 0; status 1 when every one passes.
pev_owner_chain() {
    local real=$1 what=$2 where=$3 above=$4 path='' rest
    if [ "$real" = / ]; then
        pev_owner_step / "$what" "$where" last
        return
    fi
    pev_owner_step / "the folder" "$above" folder && return 0
    rest=${real#/}
    while [ -n "$rest" ]; do
        path=$path/${rest%%/*}
        case $rest in */*) rest=${rest#*/} ;; *) rest= ;; esac
        if [ -n "$rest" ]; then
            pev_owner_step "$path" "the folder" "$above" folder && return 0
        else
            pev_owner_step "$path" "$what" "$where" last && return 0
        fi
    done
    return 1
}

# pev_loop_images DIR [DEPTH]: the loop devices that the block device of the sysfs folder DIR stands
# on (itself, the whole device of a partition, each device a mapped or assembled one is made of,
# followed down), one a line "NAME IMAGE": the device's name and the image file behind it.
pev_loop_images() {
    local dir depth=${2:-0} slave
    [ "$depth" -le 8 ] && dir=$(readlink -f -- "$1") && [ -d "$dir" ] || return 0
    if [ -f "$dir/loop/backing_file" ]; then
        printf '%s %s\n' "${dir##*/}" "$(cat -- "$dir/loop/backing_file" 2>/dev/null)"
    fi
    [ -f "$dir/partition" ] && pev_loop_images "${dir%/*}" $((depth + 1))
    for slave in "$dir"/slaves/*; do
        pev_exists "$slave" && pev_loop_images "$slave" $((depth + 1))
    done
    return 0
}

# pev_backing_refusal REAL SHOWN [DEPTH]: the reason on standard output, status 0, when an image
# file behind a loop device that the file system of the resolved REAL stands on (its device by
# number in PEV_SYSFS, default /sys, else the /dev node the mount table names as the source of
# the mount that holds it), or a folder above that image, is not root's alone, judged as a store
# is (pev_owner_chain), and so on for what backs the image's own file system; SHOWN names the
# store. Status 1 otherwise.
pev_backing_refusal() {
    local real=$1 shown=$2 depth=${3:-0} sys=${PEV_SYSFS:-/sys} dev block='' images name image where
    [ "$depth" -le 4 ] || return 1
    if dev=$(stat -c %d -- "$real" 2>/dev/null) && [ -n "$dev" ]; then
        block="$sys/dev/block/$(((dev >> 8) & 0xfff | ((dev >> 32) & ~0xfff))):$(((dev & 0xff) | ((dev >> 12) & ~0xff)))"
    fi
    if [ -z "$block" ] || [ ! -d "$block" ]; then
        block=
        if pev_mount_holder "$real"; then
            case $PEV_HELD_SOURCE in
                /dev/*)
                    pev_octal_decoded "$PEV_HELD_SOURCE"
                    name=$(readlink -f -- "$PEV_DECODED" 2>/dev/null) || name=$PEV_DECODED
                    block="$sys/class/block/${name##*/}"
                    ;;
            esac
        fi
    fi
    [ -n "$block" ] && [ -d "$block" ] || return 1
    images=$(pev_loop_images "$block")
    while IFS= read -r image; do
        [ -n "$image" ] || continue
        name=${image%% *} image=${image#* }
        where=" of the loop device /dev/$name that holds the store $shown"
        pev_owner_chain "$image" "the image" "$where" " above the image $image$where" && return 0
        pev_backing_refusal "$image" "$shown" $((depth + 1)) && return 0
    done <<EOF_IMAGES
$images
EOF_IMAGES
    return 1
}

# pev_store_owner_refusal STORE [HELD]: the reason on standard output, status 0, when the store
# STORE (its real path) is not root's alone, as sshd's StrictModes asks of a key file: the store
# folder, its completion record, its backup marks (etc/pev/pev.conf, etc/kiv/kiv.conf and the
# folders on the way to them) and every folder above it up to / must belong to root and be
# writable by no group and no other user; a folder above it with its sticky bit set (as /tmp) is
# fine while the next entry is root's. What backs its file system is judged too
# (pev_backing_refusal: the image of a loop device). HELD (a /proc/self/fd/N of the store held
# open) is where the record and the marks are read, named as they lie in STORE. Status 1 when it
# is root's alone.
pev_store_owner_refusal() {
    local real shown path tool held
    real=$(readlink -f -- "$1") || real=$1
    held=${2:-$real}
    if [ "$real" = "$1" ]; then shown=$real; else shown="$1 ($real)"; fi
    pev_owner_chain "$real" "the store folder" "" " above the store $shown" && return 0
    pev_owner_step "$held/$PEV_BACKUP_RECORD" "the completion record" " of the store $shown" optional \
        "$real/$PEV_BACKUP_RECORD" && return 0
    for tool in pev kiv; do
        for path in etc "etc/$tool" "etc/$tool/$tool.conf"; do
            pev_exists "$held/$path" || break
            if [ "$path" = "etc/$tool/$tool.conf" ]; then
                pev_owner_step "$held/$path" "the backup mark" " of the store $shown" last "$real/$path" && return 0
            else
                pev_owner_step "$held/$path" "the folder" " of the store $shown" folder "$real/$path" && return 0
            fi
        done
    done
    pev_backing_refusal "$real" "$shown"
}

# pev_store_filled STORE: true when the folder STORE holds an entry besides the completion record
# and its temporaries (pev_record_name): the record alone is an empty store.
pev_store_filled() {
    local name
    [ -d "$1" ] || return 1
    for name in "$1"/* "$1"/.[!.]* "$1"/..?*; do
        pev_exists "$name" || continue
        pev_record_name "${name##*/}" && continue
        return 0
    done
    return 1
}

# pev_store_mount_refusal REAL STORE: the reason on standard output, status 0, when the mount table
# shows a mount point strictly below the resolved store REAL (named STORE), as the backup refuses
# such a store: what is mounted there is no part of the backup, and a restore would copy it onto
# the root. Status 1 otherwise (a table that cannot be read: the caller has judged it already).
pev_store_mount_refusal() {
    local line
    pev_mount_table || return 1
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        pev_mount_fields "$line"
        [ "$PEV_M_POINT" != "$1" ] && pev_path_within "$PEV_M_POINT" "$1" || continue
        echo "store $2 holds the mount point $PEV_M_POINT (the $PEV_M_TYPE $PEV_M_SOURCE is mounted there)," \
            "refused: what is mounted inside a store is no part of its backup, and a restore would copy it onto" \
            "the root; unmount it; nothing is restored"
        return 0
    done <<EOF_MOUNTS
$PEV_MOUNTS
EOF_MOUNTS
    return 1
}

# pev_store_mount ROOT STORE MODE: the one way a boot step reaches a store (the rollback and its
# later steps, the restart question, the switch's backup check, a failed switch's return, the boot
# loader's rebuild): the store's path STORE (absolute, as ROOT's own system names it, or the place a
# rollback kept) resolved inside ROOT (pev_resolve_within: a link on the way, /srv -> /data/srv,
# read as ROOT's system reads it, not as this image would) into PEV_STORE_AT, and the file systems
# of ROOT's fstab that hold it mounted (pev_fstab_mount with MODE), again until the path stays the
# same: a link on a file system mounted so is followed too. ROOT$PEV_STORE_AT is then the store that
# the backup wrote. Status 1, PEV_FSTAB_FAILURE saying why, when a file system cannot be mounted or
# the path leads through too many links; what was mounted stays for pev_fstab_umount.
pev_store_mount() {
    local rounds=0
    PEV_STORE_AT=$2
    while :; do
        if ! pev_resolve_within "$1" "$2"; then
            PEV_FSTAB_FAILURE="the store path $2 leads through more than 40 links inside $1"
            return 1
        fi
        [ "$rounds" = 0 ] || [ "$PEV_RESOLVED" != "$PEV_STORE_AT" ] || return 0
        PEV_STORE_AT=$PEV_RESOLVED
        rounds=$((rounds + 1))
        if [ "$rounds" -gt 8 ]; then
            PEV_FSTAB_FAILURE="the store path $2 inside $1 leads to another file system of its fstab at each of 8 mounts"
            return 1
        fi
        pev_fstab_mount "$1" "$PEV_STORE_AT" "$3" || return 1
    done
}
