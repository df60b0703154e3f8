#!/bin/sh
# lib-boot-log.sh, of the boot library (sourced by lib.sh): the boot log of a boot step, on the
# file system that the running system reads it from. Needs lib-common.sh and lib-host-fs.sh (the
# fstab's entries that hold the log's folder, the mounts of the step).

# A boot step's log (pev-boot.log, kiv-boot.log in /var/log) is read by the running system on the
# file system that the root's fstab places there: a /var or /var/log of its own, which the boot
# mounts only for its step. The lines go straight into the log while that file system is mounted
# read-write below the root (or the root itself holds the log's folder): once the library mounts
# it so (pev_host_mount, pev_fstab_mount), it stays mounted until the step's end
# (pev_boot_log_end, which unmounts it before the step ends or restarts the machine). Lines logged
# before it is mounted wait in the file ROOT/.NAME on the root's own file system and join the log
# as soon as it is; pev_boot_log_end mounts it for them when the step never did.
#
# pev_boot_log ROOT LOG: LOG (a path below the mounted ROOT, such as ROOT/var/log/pev-boot.log) is
# the boot step's log: PEV_LOG_FILE, the file that the logging functions append to, names it or
# the waiting file, whichever can be read where the running system reads its log. Lines that an
# earlier boot left waiting join it with this step's.
PEV_BOOT_LOG= PEV_BOOT_LOG_ROOT= PEV_BOOT_LOG_DIR= PEV_BOOT_LOG_KEPT=
pev_boot_log() {
    PEV_BOOT_LOG_ROOT=${1%/} PEV_BOOT_LOG=$2
    PEV_BOOT_LOG_DIR=${2#"$PEV_BOOT_LOG_ROOT"}
    PEV_BOOT_LOG_DIR=${PEV_BOOT_LOG_DIR%/*}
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
    if [ -n "$PEV_PENDING" ] || { [ -d "$dir" ] && [ ! -w "$dir" ]; }; then
        PEV_LOG_FILE=$held
        return 0
    fi
    if [ -d "$dir" ] && [ -f "$held" ] && [ ! -L "$held" ]; then
        cat -- "$held" >>"$PEV_BOOT_LOG" && pev_sync "$PEV_BOOT_LOG" && rm -f -- "$held" && pev_sync "$PEV_BOOT_LOG_ROOT/"
    fi
    PEV_LOG_FILE=$PEV_BOOT_LOG
}
# pev_boot_log_end: the step's waiting lines, if any, joined to the boot log (the file systems
# that hold its folder mounted read-write for that, unless a pev_host_mount failed: the next boot's
# step takes the lines along), then those file systems unmounted, the last mounted first. Called
# before the step ends or restarts the machine; later lines go to standard output only.
pev_boot_log_end() {
    local held mounted=''
    [ -n "$PEV_BOOT_LOG" ] || return 0
    held=$PEV_BOOT_LOG_ROOT/.${PEV_BOOT_LOG##*/}
    if [ -f "$held" ] && [ -z "$PEV_HOST_FAILED" ] && pev_mount_entries "$PEV_BOOT_LOG_ROOT" rw pev_log_holder; then
        mounted=$PEV_MOUNTED_NOW
        pev_boot_log_follow
    fi
    PEV_BOOT_LOG=
    PEV_LOG_FILE=/dev/null
    pev_mount_undo "$mounted$PEV_BOOT_LOG_KEPT"
    PEV_BOOT_LOG_KEPT=
}
