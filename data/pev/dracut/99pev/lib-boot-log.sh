#!/bin/sh
# lib-boot-log.sh, of the boot library (sourced by lib.sh): the boot log of a boot step, on the
# file system that the running system reads it from. Needs lib-common.sh and lib-fstab.sh, lib-mount-table.sh, lib-host-fs.sh (the
# fstab's entries that hold the log's folder, the mounts of the step).

# A boot step's log (pev-boot.log, kiv-boot.log in /var/log) is read by the running system on the
# file system that the root's fstab places there: a /var or /var/log of its own, which the boot
# mounts only for its step. The lines go straight into the log while that file system is mounted
# read-write below the root (or the root itself holds the log's folder): once the library mounts
# it so (pev_host_mount, pev_fstab_mount), it stays mounted until the step's end
# (pev_boot_log_end, which unmounts it before the step ends or restarts the machine). Lines logged
# before it is mounted wait in the file ROOT/.NAME on the root's own file system and join the log
# as soon as it is; pev_boot_log_end mounts it for them when the step never did. Each line of the
# step is flushed as it is written (PEV_LOG_SYNC, which the logging functions read), and the NUL
# bytes that a power cut left at the end of a log (its length on the disk, its text not) are
# dropped before the next lines join it: no NUL stands in the text.
#
# pev_boot_log ROOT LOG: LOG (a path below the mounted ROOT, such as ROOT/var/log/pev-boot.log) is
# the boot step's log: PEV_LOG_FILE, the file that the logging functions append to, names it or
# the waiting file, whichever can be read where the running system reads its log. Lines that an
# earlier boot left waiting join it with this step's.
PEV_BOOT_LOG= PEV_BOOT_LOG_ROOT= PEV_BOOT_LOG_DIR= PEV_BOOT_LOG_MOUNTS_HELD= PEV_LOG_SYNC=
pev_boot_log() {
    PEV_BOOT_LOG_ROOT=${1%/} PEV_BOOT_LOG=$2
    PEV_BOOT_LOG_DIR=${2#"$PEV_BOOT_LOG_ROOT"}
    PEV_BOOT_LOG_DIR=${PEV_BOOT_LOG_DIR%/*}
    PEV_LOG_SYNC=yes
    pev_boot_log_follow
}
# pev_log_holder POINT SPEC TYPE OPTIONS: true for a local file system of the fstab (as
# pev_host_mount takes them) that holds the boot log's folder.
pev_log_holder() {
    pev_host_local "$@" && pev_path_within "$PEV_BOOT_LOG_DIR" "$1"
}
# pev_boot_log_follow: PEV_LOG_FILE set to the waiting file while a file system that holds the
# boot log's folder is not mounted below the root, or mounted read-only; else to the boot log, the
# waiting lines appended to it first where its folder is there.
pev_boot_log_follow() {
    local held dir=${PEV_BOOT_LOG%/*}
    [ -n "$PEV_BOOT_LOG" ] || return 0
    held=$PEV_BOOT_LOG_ROOT/.${PEV_BOOT_LOG##*/}
    pev_fstab_pending "$PEV_BOOT_LOG_ROOT" pev_log_holder
    if [ -n "$PEV_PENDING" ] || { [ -d "$dir" ] && ! pev_mount_rw "$dir"; }; then
        PEV_LOG_FILE=$held
        return 0
    fi
    if [ -d "$dir" ] && pev_log_waits "$held"; then
        pev_log_join "$held" "$PEV_BOOT_LOG" && pev_sync "$PEV_BOOT_LOG_ROOT/"
    elif [ -d "$dir" ] && [ "$PEV_LOG_FILE" != "$PEV_BOOT_LOG" ]; then
        pev_log_mend "$PEV_BOOT_LOG"
    fi
    PEV_LOG_FILE=$PEV_BOOT_LOG
}
# pev_log_join FROM TO: the lines of the log FROM appended to the log TO (each without the NUL
# bytes that a cut left in it: pev_log_mend), journaled so that a cut at any point writes no line
# twice and loses none: FROM is renamed FROM.join.SIZE first (SIZE: TO's length then, flushed),
# flushed, then appended to TO, flushed, then removed. A join that a cut stopped (a FROM.join.SIZE
# there) is finished first (pev_log_join_again); then FROM, when there, is joined. (No wc or cmp:
# a boot image may have neither.)
pev_log_join() {
    local left size
    for left in "$1".join.*; do
        size=${left##*.join.}
        [ -f "$left" ] && [ ! -L "$left" ] && [ -n "$size" ] && [ -n "${size##*[!0-9]*}" ] || continue
        pev_log_join_again "$left" "$2" "$size" || return 1
    done
    [ -f "$1" ] && [ ! -L "$1" ] || return 0
    pev_log_mend "$1" && pev_log_mend "$2" || return 1
    size=0
    if [ -f "$2" ]; then
        pev_sync "$2" && size=$(stat -c %s -- "$2") || return 1
    fi
    mv -f -- "$1" "$1.join.$size" && pev_sync "${1%/*}/" || return 1
    cat -- "$1.join.$size" >>"$2" && pev_sync "$2" || return 1
    pev_cut_point log_join
    rm -f -- "$1.join.$size" && pev_sync "${1%/*}/"
}
# pev_log_join_again LEFT TO SIZE: the join of LEFT (a FROM.join.SIZE that a cut left) into the log
# TO, whose first SIZE bytes it found, finished: nothing more to write when LEFT stands whole in TO
# from there; TO cut back to those bytes and LEFT appended whole when what stands there is a
# beginning of LEFT (its NUL bytes dropped: a part of the append reached the disk); LEFT appended
# otherwise (TO was written since). LEFT then removed, flushed. The texts are compared in the
# shell: a waiting log is one boot's lines.
pev_log_join_again() {
    local left=$1 to=$2 size=$3 length text there=.
    length=$(stat -c %s -- "$left") && text=$(cat -- "$left" && echo .) || return 1
    if [ -f "$to" ]; then
        there=$(tail -c +$((size + 1)) -- "$to" | head -c "$length" | tr -d '\000' && echo .) || return 1
    fi
    if [ "$there" = "$text" ]; then
        :
    elif [ -f "$to" ] && there=$(tail -c +$((size + 1)) -- "$to" | tr -d '\000' && echo .) &&
        case ${text%.} in "${there%.}"*) true ;; *) false ;; esac; then
        if ! { cp -p -- "$to" "$to.mend" && { head -c "$size" -- "$to" && cat -- "$left"; } >"$to.mend" &&
            pev_sync "$to.mend" && mv -f -- "$to.mend" "$to" && pev_sync "${to%/*}/"; }; then
            rm -f -- "$to.mend"
            return 1
        fi
    else
        pev_log_mend "$to" && cat -- "$left" >>"$to" && pev_sync "$to" || return 1
    fi
    rm -f -- "$left" && pev_sync "${left%/*}/"
}
# pev_log_waits FROM: true when the waiting log FROM holds lines to join: it is there, or a join of
# it that a cut stopped (FROM.join.SIZE) is.
pev_log_waits() {
    local left
    [ -f "$1" ] && [ ! -L "$1" ] && return 0
    for left in "$1".join.*; do
        [ -f "$left" ] && [ ! -L "$left" ] && return 0
    done
    return 1
}
# pev_log_left ROOT LOG [drop]: true when ROOT holds a waiting entry of the boot log LOG: its
# waiting file ROOT/.NAME, or a join of it that a cut stopped (ROOT/.NAME.join.SIZE). With "drop",
# an entry that no join takes (a link, a join without its size) is removed first, and the status
# is whether lines wait to join (pev_log_waits).
pev_log_left() {
    local held="${1%/}/.${2##*/}" left size
    for left in "$held" "$held".join.*; do
        [ -L "$left" ] || [ -f "$left" ] || continue
        [ -n "${3:-}" ] || return 0
        size=${left#"$held"}
        size=${size#.join.}
        if [ -L "$left" ] || { [ "$left" != "$held" ] && [ -z "${size##*[!0-9]*}" ]; }; then
            rm -f -- "$left" && pev_sync "${1%/}/"
        fi
    done
    [ -n "${3:-}" ] && pev_log_waits "$held"
}
# pev_log_mend FILE: the NUL bytes of the log FILE dropped, and a line cut short ended (the text
# written beside it with its mode, flushed and renamed over it); nothing when it holds none or is
# missing.
pev_log_mend() {
    [ -f "$1" ] && [ ! -L "$1" ] || return 0
    [ -n "$(tr -cd '\000' <"$1" | tr '\000' x | head -c 1)" ] || return 0
    if cp -p -- "$1" "$1.mend" && tr -d '\000' <"$1" >"$1.mend" &&
        { [ ! -s "$1.mend" ] || [ -z "$(tail -c 1 -- "$1.mend")" ] || echo >>"$1.mend"; } &&
        pev_sync "$1.mend" && mv -f -- "$1.mend" "$1"; then
        return 0
    fi
    rm -f -- "$1.mend"
    return 1
}
# pev_boot_log_end: the step's waiting lines, if any, joined to the boot log (the file systems
# that hold its folder mounted read-write for that, unless a pev_host_mount failed: the next boot's
# step takes the lines along), then those file systems unmounted, the last mounted first. Called
# before the step ends or restarts the machine; later lines go to standard output only.
pev_boot_log_end() {
    local held mounted=''
    [ -n "$PEV_BOOT_LOG" ] || return 0
    held=$PEV_BOOT_LOG_ROOT/.${PEV_BOOT_LOG##*/}
    if pev_log_waits "$held" && [ -z "$PEV_HOST_FAILED" ] && pev_mount_entries "$PEV_BOOT_LOG_ROOT" rw pev_log_holder; then
        mounted=$PEV_MOUNTED_NOW
        pev_boot_log_follow
    fi
    PEV_BOOT_LOG= PEV_LOG_SYNC=
    PEV_LOG_FILE=/dev/null
    pev_mount_undo "$mounted$PEV_BOOT_LOG_MOUNTS_HELD"
    PEV_BOOT_LOG_MOUNTS_HELD=
}
