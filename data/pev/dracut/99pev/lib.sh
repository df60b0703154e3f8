#!/bin/sh
# The boot-time library of the switch-over, the rollback and the restores: the one file that
# every caller sources (the initramfs units, kiv.sh, the first boot of the new system, the rescue
# script, the low-kernel images). It sources its parts, one concern each, from its own folder, in
# this order:
#   lib-common.sh      shared helpers: flushing, the console, test cut points, the configuration
#                      reader, paths, texts with octal escapes, small files, a root's programs
#   lib-journal.sh     the switch-over journal and its records
#   lib-fstab.sh       the fstab: its one reader and the judges of its entries
#   lib-mount-table.sh the mount table, the mounts this library made, the block devices
#   lib-host-fs.sh     the mounts a boot step makes below the mounted root, and their undoing
#   lib-boot-log.sh    the boot step's log, on the file system the running system reads it from
#   lib-store.sh       the backup store: its completion record, its marks, who owns it
#   lib-restore-mounts.sh  the mounts below a root that a restore writes through or leaves alone
#   lib-restore.sh     the restore of a store onto a root: the target's judges, what it leaves
#                      as it is, the copy
#   lib-restore-progress.sh  the lines of a long copy of a restore
#   lib-restore-links.sh  the hard links of a restore: names of one file that the store holds apart
#   lib-restore-room.sh  the room the restore takes, judged before its first write (its count:
#                      lib-restore-room.awk)
#   lib-restore-kept.sh  what the restore removes that its backup did not hold, kept aside
#   lib-switch.sh      the switch into the new tree and its undo
#   lib-switch-fs.sh   the trees of the new system that are file systems of their own, and the
#                      folders that hold a mount point below a tree being replaced
#   lib-switch-batch.sh  the switch's steps that carry many entries of one folder at once
#   lib-switch-attr.sh the file attributes (immutable, append-only) that forbid the switch's
#                      renames, looked at before its journal
#   lib-kept.sh        what the switch keeps where both systems have an entry (PATH.rpmorig),
#                      and where it is named
#   lib-first-boot.sh  the first boot of the new system, and the record of a switch that failed
#   lib-loader.sh      the boot loader: its configuration of before the upgrade, the upgrade and
#                      rollback entries
#   lib-rollback.sh    the rollback boot
# Every part is plain POSIX shell with "local" (bash, dash, BusyBox sh). The logging functions
# log_info, log_warn and log_error come from the caller (log.sh, or its own).
#
# The folder is PEV_LIB_DIR when the caller sets it; else bash names the file being sourced, and
# dash and BusyBox sh read it through a descriptor of their own, which names it too: the
# descriptors of the shell's own process, which /proc/self names when the shell reads it itself
# (a subshell or a command substitution is a process of its own, which $$ does not name; and the
# descriptor is closed in the programs that the shell runs, readlink among them).
pev_lib_dir=${PEV_LIB_DIR:-}
if [ -z "$pev_lib_dir" ] && [ -n "${BASH_SOURCE:-}" ]; then
    case $BASH_SOURCE in */*) pev_lib_dir=${BASH_SOURCE%/*} ;; *) pev_lib_dir=. ;; esac
fi
if [ -z "$pev_lib_dir" ]; then
    read -r pev_lib_pid pev_lib_file </proc/self/stat 2>/dev/null || pev_lib_pid=$$
    for pev_lib_fd in /proc/self/fd/*; do
        pev_lib_file=$(readlink "/proc/$pev_lib_pid/fd/${pev_lib_fd##*/}" 2>/dev/null) || continue
        case $pev_lib_file in
            */lib.sh) [ -r "${pev_lib_file%/*}/lib-common.sh" ] && pev_lib_dir=${pev_lib_file%/*} && break ;;
        esac
    done
    unset pev_lib_fd pev_lib_file pev_lib_pid
fi
if [ -z "$pev_lib_dir" ] || [ ! -r "$pev_lib_dir/lib-common.sh" ]; then
    echo "pev: the parts of the boot library (lib-*.sh) are not found beside lib.sh${pev_lib_dir:+ in $pev_lib_dir}; set PEV_LIB_DIR to its folder" >&2
    unset pev_lib_dir
    return 1
fi
# The folder is kept for what the parts read beside them (PEV_LIB_HOME: the room judge's count,
# lib-restore-room.awk), as an absolute path: a caller may change its working folder.
# shellcheck disable=SC2034  # read by the parts
case $pev_lib_dir in
    /*) PEV_LIB_HOME=$pev_lib_dir ;;
    *) PEV_LIB_HOME=$(cd -- "$pev_lib_dir" && pwd -P) || PEV_LIB_HOME=$pev_lib_dir ;;
esac
for pev_lib_part in common journal fstab mount-table host-fs boot-log store restore-mounts restore restore-progress restore-links restore-room restore-kept switch switch-guard switch-fs switch-plan switch-batch switch-attr kept first-boot loader rollback; do
    # shellcheck source=/dev/null
    . "$pev_lib_dir/lib-$pev_lib_part.sh" || {
        echo "pev: $pev_lib_dir/lib-$pev_lib_part.sh of the boot library cannot be read" >&2
        unset pev_lib_dir pev_lib_part
        return 1
    }
done
unset pev_lib_dir pev_lib_part
