#!/bin/sh
# lib-store.sh, of the boot library (sourced by lib.sh): the judges of a backup store. Its
# completion record, the backup's mark in it, and whether only root can change it. Needs
# lib-common.sh.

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
# the running system or the folder OTHER sees it) on standard output with status 0; status 1 when
# FOLDER holds none.
pev_backup_mark() {
    local real other mark named seen
    real=$(readlink -f -- "$1") || return 1
    other=$(readlink -f -- "$2") || other=
    for mark in etc/pev/pev.conf etc/kiv/kiv.conf; do
        [ -f "$real/$mark" ] && [ ! -L "$real/$mark" ] || continue
        named=$(pev_conf_value "$real/$mark" backup store_path)
        case $named in /*) ;; *) continue ;; esac
        for seen in "$named" "${other%/}$named"; do
            if [ "$(readlink -f -- "$seen" 2>/dev/null)" = "$real" ]; then
                echo "$mark"
                return 0
            fi
        done
    done
    return 1
}

# pev_owner_step PATH WHAT WHERE KIND: the refusal of one entry on the way to a store or in it on
# standard output, status 0, when it is not root's alone: owned by a user other than root, or
# writable by its group or by other users (a link's own mode means nothing; a folder whose sticky
# bit is set, such as /tmp, is fine when KIND is "folder": others can not rename root's entries
# there, and the next entry is judged too). KIND "last" allows no such exemption; "optional" is
# "last" for an entry that may be absent. Status 1 when the entry passes.
pev_owner_step() {
    local path=$1 what=$2 where=$3 kind=$4 uid mode name owner fault who
    if ! pev_exists "$path"; then
        [ "$kind" = optional ] && return 1
        fault="can not be examined (No such file or directory)"
    elif ! set -- $(stat -c '%u %a %U' -- "$path" 2>/dev/null) || [ $# -lt 3 ]; then
        fault="can not be examined (stat failed)"
    fi
    if [ -n "${fault:-}" ]; then
        echo "$what $path$where $fault: whether only root can change the backup decides whether it may be" \
            "trusted; nothing was changed"
        return 0
    fi
    uid=$1 mode=$(printf '%04o' "0$2") name=$3
    if [ "$name" = UNKNOWN ]; then owner="uid $uid (no user of that number here)"; else owner="$name, uid $uid"; fi
    if [ "$uid" != 0 ]; then
        fault="is owned by $owner, mode $mode"
    elif [ ! -L "$path" ] && [ $((0$mode & 022)) -ne 0 ] &&
        ! { [ "$kind" = folder ] && [ -d "$path" ] && [ $((0$mode & 01000)) -ne 0 ]; }; then
        case $((0$mode & 022)) in 18) who="its group and other users" ;; 16) who="its group" ;; *) who="other users" ;; esac
        fault="is writable by $who (owner $owner, mode $mode)"
    else
        return 1
    fi
    echo "$what $path$where $fault: another user could change the backup in it, and a restore would put that" \
        "onto the system; make it root's and writable by root alone (chown root:root $path; chmod go-w $path)," \
        "or name another store; nothing was changed"
}

# pev_store_owner_refusal STORE: the reason on standard output, status 0, when the store STORE (its
# real path) is not root's alone, as sshd's StrictModes asks of a key file: the store folder, its
# completion record, its backup marks (etc/pev/pev.conf, etc/kiv/kiv.conf and the folders on the
# way to them) and every folder above it up to / must belong to root and be writable by no group
# and no other user; a folder above it with its sticky bit set (as /tmp) is fine while the next
# entry is root's. Status 1 when it is root's alone.
pev_store_owner_refusal() {
    local real shown path rest tool
    real=$(readlink -f -- "$1") || real=$1
    if [ "$real" = "$1" ]; then shown=$real; else shown="$1 ($real)"; fi
    pev_owner_step / "the folder" " above the store $shown" folder && return 0
    path= rest=${real#/}
    while [ -n "$rest" ]; do
        path=$path/${rest%%/*}
        case $rest in */*) rest=${rest#*/} ;; *) rest= ;; esac
        if [ -n "$rest" ]; then
            pev_owner_step "$path" "the folder" " above the store $shown" folder && return 0
        else
            pev_owner_step "$path" "the store folder" "" last && return 0
        fi
    done
    pev_owner_step "$real/$PEV_BACKUP_RECORD" "the completion record" " of the store $shown" optional && return 0
    for tool in pev kiv; do
        for path in etc "etc/$tool" "etc/$tool/$tool.conf"; do
            pev_exists "$real/$path" || break
            if [ "$path" = "etc/$tool/$tool.conf" ]; then
                pev_owner_step "$real/$path" "the backup mark" " of the store $shown" last && return 0
            else
                pev_owner_step "$real/$path" "the folder" " of the store $shown" folder && return 0
            fi
        done
    done
    return 1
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
