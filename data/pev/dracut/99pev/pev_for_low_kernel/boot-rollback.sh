#!/bin/sh
# Boot-time rollback of an upgrade, run from the rollback initrd before the root file system is
# handed over; a thin wrapper over the pev library (lib.sh of this image, else the one installed
# on the root). It acts only when the rollback was asked for (pev_rollback_asked): then the
# library's rollback restores the store of the root's /etc/pev/pev.conf over the root (each saved
# tree into the file system that the root's fstab mounts there), marked done only after a sync,
# and the machine restarts into the restored system; a rollback refused before anything changed
# takes the rollback entry away and restarts into the root's own kernel. A restore that failed once
# it began never lets the boot go on into the root restored in part: dracut's emergency shell
# (CentOS 6), again after each exit while the root stays so, or, in an image without one (SUSE 11),
# the boot held here with the reason on the console; the rollback entry stays for the next try.
# SUSE 11 mkinitrd runs it as a boot script (and takes the programs of its header into the
# image with it: the disk tools and those the library's restore runs, all of the host's base
# system); the CentOS 6 dracut module calls it from its hook.
#%stage: filesystem
#%depends: mount
#%programs: blkid udevadm fsck rsync stat readlink du awk sed tr grep sort head tail cut cmp chroot sleep date mkdir mv cp rm cat ln sync

root_mnt="${NEWROOT:-/root}"
pev_lib=/opt/pev
[ -r "$pev_lib/lib.sh" ] || pev_lib=$root_mnt/opt/pev/dracut/99pev
if [ ! -r "$pev_lib/lib.sh" ] || [ ! -r "$pev_lib/log.sh" ]; then
    grep -qw rollback /proc/cmdline 2>/dev/null && echo "pev rollback: the pev library is missing" >&2
    return 0 2>/dev/null || exit 0
fi
# shellcheck source=/dev/null
. "$pev_lib/log.sh"
# (the library's parts lie beside it; this script may run under a shell that does not name them)
PEV_LIB_DIR=$pev_lib
# shellcheck source=/dev/null
. "$pev_lib/lib.sh"
pev_rollback_asked || return 0 2>/dev/null || exit 0
pev_boot_args

PEV_LOG_FILE=$root_mnt/var/log/pev-boot.log
export PEV_LOG_FILE
pev_boot_log "$root_mnt" "$PEV_LOG_FILE"
# The restore of /boot brings back the boot loader's configuration of before the upgrade and
# removes the rollback entry's kernel and image, and the machine restarts into it. Where the store
# holds no /boot, or the rollback is refused before anything changed, the rollback entry (the old
# kernel) would start the upgraded root or this boot again: the entry goes, the root's own kernel
# becomes the default, and the machine restarts into it. A restore that failed keeps the entry,
# for the next boot to run it again.
pev_status=0
pev_boot_rollback "$root_mnt" || pev_status=$?
case $pev_status in
    0)
        rm -f "$root_mnt/opt/pev/.need_rollback_service"
        if [ -n "$PEV_ROLLBACK_RESTARTS" ]; then
            pev_reboot "pev rollback: done, restarting" || pev_status=1
        else
            log_error "pev rollback: the store holds no /boot, so the boot loader still starts the rollback entry; the entry goes"
            pev_drop_rollback_entry "$root_mnt" && pev_reboot "pev rollback: done and its entry removed, restarting"
        fi
        ;;
    3)
        if pev_drop_rollback_entry "$root_mnt"; then
            pev_reboot "pev rollback: refused and its entry removed, restarting"
        else
            log_error "pev rollback: refused; its entry stays (the line above)"
        fi
        pev_status=1
        ;;
    *)
        log_error "pev rollback: failed"
        pev_status=1
        while ! pev_rollback_guard "$root_mnt"; do
            if command -v emergency_shell >/dev/null 2>&1; then
                pev_boot_log_end
                (emergency_shell -n pev "the root is restored in part only; the boot stops before its init")
            else
                log_error "pev rollback: no emergency shell; the boot is held here (restart the machine: the rollback entry runs the restore again)"
                pev_console "pev rollback: no emergency shell; the boot is held here (restart the machine: the rollback entry runs the restore again)"
                pev_boot_log_end
                while :; do sleep 3600; done
            fi
        done
        ;;
esac
pev_boot_log_end
return "$pev_status" 2>/dev/null || exit "$pev_status"
